/*
 * number.cpp -- numbers and characters from text: the strtod and strtol
 * family, digit runs and dotted versions, and backslash escapes. Floating
 * numbers are numeric literals as the literal scanner (literal.cpp) reads
 * them, converted with the correctly rounded std::from_chars, so no locale
 * is involved. Literal records are literal.cpp's concern.
 */
#include "jovsal/literal.h"
#include "number_internal.h"

#include "jovsal/thread.h"

#include <charconv>
#include <errno.h>
#include <math.h>
#include <string.h>
#include <system_error>

namespace {

const char *skipBlanks(const char *p, const char *end)
{
    while (jnumber_peek(p, end) == ' ' || jnumber_peek(p, end) == '\t') {
        p++;
    }
    return p;
}

/* Powers of the radix the value's leading digit stands for, roughly: tells
 * an overflow from an underflow when the conversion is out of range. */
int64_t magnitude(const NumberLiteralScan &scan)
{
    int64_t digits = 0;
    uint64_t base = scan.radix == 10 ? 10 : 2;
    for (uint64_t v = scan.significand; v != 0; v /= base) {
        digits++;
    }
    return digits + scan.exponent;
}

/* ---- decimal to double without a second pass over the digits ----
 * The scan gives the significand w (every digit) and the power of ten q.
 * Small cases are exact in double arithmetic (w < 2^53, |q| <= 22: one
 * correctly rounded multiplication or division of exact values). Others
 * multiply the normalised w by the 64 leading bits of 5^q and take the
 * double's bits from the top of the 128-bit product, as in Eisel and
 * Lemire's method; the product is within one unit of its low word of the
 * exact one, so whenever the bits below the rounding bit are near all zeros
 * or all ones (a result close to halfway, about one in a hundred), near
 * the subnormal or overflow range, or with digits beyond the significand,
 * the answer is left to from_chars. */

/* The leading 64 bits of 5^q, q = -342 .. 308, normalised to [2^63, 2^64)
 * and truncated (printed by a script: q >= 0: 5^q shifted to 64 bits;
 * q < 0: floor(2^k / 5^-q) for the k that gives 64 bits). */
const uint64_t kPowerOfFive[651] = {
    0xEEF453D6923BD65AULL, 0x9558B4661B6565F8ULL, 0xBAAEE17FA23EBF76ULL,
    0xE95A99DF8ACE6F53ULL, 0x91D8A02BB6C10594ULL, 0xB64EC836A47146F9ULL,
    0xE3E27A444D8D98B7ULL, 0x8E6D8C6AB0787F72ULL, 0xB208EF855C969F4FULL,
    0xDE8B2B66B3BC4723ULL, 0x8B16FB203055AC76ULL, 0xADDCB9E83C6B1793ULL,
    0xD953E8624B85DD78ULL, 0x87D4713D6F33AA6BULL, 0xA9C98D8CCB009506ULL,
    0xD43BF0EFFDC0BA48ULL, 0x84A57695FE98746DULL, 0xA5CED43B7E3E9188ULL,
    0xCF42894A5DCE35EAULL, 0x818995CE7AA0E1B2ULL, 0xA1EBFB4219491A1FULL,
    0xCA66FA129F9B60A6ULL, 0xFD00B897478238D0ULL, 0x9E20735E8CB16382ULL,
    0xC5A890362FDDBC62ULL, 0xF712B443BBD52B7BULL, 0x9A6BB0AA55653B2DULL,
    0xC1069CD4EABE89F8ULL, 0xF148440A256E2C76ULL, 0x96CD2A865764DBCAULL,
    0xBC807527ED3E12BCULL, 0xEBA09271E88D976BULL, 0x93445B8731587EA3ULL,
    0xB8157268FDAE9E4CULL, 0xE61ACF033D1A45DFULL, 0x8FD0C16206306BABULL,
    0xB3C4F1BA87BC8696ULL, 0xE0B62E2929ABA83CULL, 0x8C71DCD9BA0B4925ULL,
    0xAF8E5410288E1B6FULL, 0xDB71E91432B1A24AULL, 0x892731AC9FAF056EULL,
    0xAB70FE17C79AC6CAULL, 0xD64D3D9DB981787DULL, 0x85F0468293F0EB4EULL,
    0xA76C582338ED2621ULL, 0xD1476E2C07286FAAULL, 0x82CCA4DB847945CAULL,
    0xA37FCE126597973CULL, 0xCC5FC196FEFD7D0CULL, 0xFF77B1FCBEBCDC4FULL,
    0x9FAACF3DF73609B1ULL, 0xC795830D75038C1DULL, 0xF97AE3D0D2446F25ULL,
    0x9BECCE62836AC577ULL, 0xC2E801FB244576D5ULL, 0xF3A20279ED56D48AULL,
    0x9845418C345644D6ULL, 0xBE5691EF416BD60CULL, 0xEDEC366B11C6CB8FULL,
    0x94B3A202EB1C3F39ULL, 0xB9E08A83A5E34F07ULL, 0xE858AD248F5C22C9ULL,
    0x91376C36D99995BEULL, 0xB58547448FFFFB2DULL, 0xE2E69915B3FFF9F9ULL,
    0x8DD01FAD907FFC3BULL, 0xB1442798F49FFB4AULL, 0xDD95317F31C7FA1DULL,
    0x8A7D3EEF7F1CFC52ULL, 0xAD1C8EAB5EE43B66ULL, 0xD863B256369D4A40ULL,
    0x873E4F75E2224E68ULL, 0xA90DE3535AAAE202ULL, 0xD3515C2831559A83ULL,
    0x8412D9991ED58091ULL, 0xA5178FFF668AE0B6ULL, 0xCE5D73FF402D98E3ULL,
    0x80FA687F881C7F8EULL, 0xA139029F6A239F72ULL, 0xC987434744AC874EULL,
    0xFBE9141915D7A922ULL, 0x9D71AC8FADA6C9B5ULL, 0xC4CE17B399107C22ULL,
    0xF6019DA07F549B2BULL, 0x99C102844F94E0FBULL, 0xC0314325637A1939ULL,
    0xF03D93EEBC589F88ULL, 0x96267C7535B763B5ULL, 0xBBB01B9283253CA2ULL,
    0xEA9C227723EE8BCBULL, 0x92A1958A7675175FULL, 0xB749FAED14125D36ULL,
    0xE51C79A85916F484ULL, 0x8F31CC0937AE58D2ULL, 0xB2FE3F0B8599EF07ULL,
    0xDFBDCECE67006AC9ULL, 0x8BD6A141006042BDULL, 0xAECC49914078536DULL,
    0xDA7F5BF590966848ULL, 0x888F99797A5E012DULL, 0xAAB37FD7D8F58178ULL,
    0xD5605FCDCF32E1D6ULL, 0x855C3BE0A17FCD26ULL, 0xA6B34AD8C9DFC06FULL,
    0xD0601D8EFC57B08BULL, 0x823C12795DB6CE57ULL, 0xA2CB1717B52481EDULL,
    0xCB7DDCDDA26DA268ULL, 0xFE5D54150B090B02ULL, 0x9EFA548D26E5A6E1ULL,
    0xC6B8E9B0709F109AULL, 0xF867241C8CC6D4C0ULL, 0x9B407691D7FC44F8ULL,
    0xC21094364DFB5636ULL, 0xF294B943E17A2BC4ULL, 0x979CF3CA6CEC5B5AULL,
    0xBD8430BD08277231ULL, 0xECE53CEC4A314EBDULL, 0x940F4613AE5ED136ULL,
    0xB913179899F68584ULL, 0xE757DD7EC07426E5ULL, 0x9096EA6F3848984FULL,
    0xB4BCA50B065ABE63ULL, 0xE1EBCE4DC7F16DFBULL, 0x8D3360F09CF6E4BDULL,
    0xB080392CC4349DECULL, 0xDCA04777F541C567ULL, 0x89E42CAAF9491B60ULL,
    0xAC5D37D5B79B6239ULL, 0xD77485CB25823AC7ULL, 0x86A8D39EF77164BCULL,
    0xA8530886B54DBDEBULL, 0xD267CAA862A12D66ULL, 0x8380DEA93DA4BC60ULL,
    0xA46116538D0DEB78ULL, 0xCD795BE870516656ULL, 0x806BD9714632DFF6ULL,
    0xA086CFCD97BF97F3ULL, 0xC8A883C0FDAF7DF0ULL, 0xFAD2A4B13D1B5D6CULL,
    0x9CC3A6EEC6311A63ULL, 0xC3F490AA77BD60FCULL, 0xF4F1B4D515ACB93BULL,
    0x991711052D8BF3C5ULL, 0xBF5CD54678EEF0B6ULL, 0xEF340A98172AACE4ULL,
    0x9580869F0E7AAC0EULL, 0xBAE0A846D2195712ULL, 0xE998D258869FACD7ULL,
    0x91FF83775423CC06ULL, 0xB67F6455292CBF08ULL, 0xE41F3D6A7377EECAULL,
    0x8E938662882AF53EULL, 0xB23867FB2A35B28DULL, 0xDEC681F9F4C31F31ULL,
    0x8B3C113C38F9F37EULL, 0xAE0B158B4738705EULL, 0xD98DDAEE19068C76ULL,
    0x87F8A8D4CFA417C9ULL, 0xA9F6D30A038D1DBCULL, 0xD47487CC8470652BULL,
    0x84C8D4DFD2C63F3BULL, 0xA5FB0A17C777CF09ULL, 0xCF79CC9DB955C2CCULL,
    0x81AC1FE293D599BFULL, 0xA21727DB38CB002FULL, 0xCA9CF1D206FDC03BULL,
    0xFD442E4688BD304AULL, 0x9E4A9CEC15763E2EULL, 0xC5DD44271AD3CDBAULL,
    0xF7549530E188C128ULL, 0x9A94DD3E8CF578B9ULL, 0xC13A148E3032D6E7ULL,
    0xF18899B1BC3F8CA1ULL, 0x96F5600F15A7B7E5ULL, 0xBCB2B812DB11A5DEULL,
    0xEBDF661791D60F56ULL, 0x936B9FCEBB25C995ULL, 0xB84687C269EF3BFBULL,
    0xE65829B3046B0AFAULL, 0x8FF71A0FE2C2E6DCULL, 0xB3F4E093DB73A093ULL,
    0xE0F218B8D25088B8ULL, 0x8C974F7383725573ULL, 0xAFBD2350644EEACFULL,
    0xDBAC6C247D62A583ULL, 0x894BC396CE5DA772ULL, 0xAB9EB47C81F5114FULL,
    0xD686619BA27255A2ULL, 0x8613FD0145877585ULL, 0xA798FC4196E952E7ULL,
    0xD17F3B51FCA3A7A0ULL, 0x82EF85133DE648C4ULL, 0xA3AB66580D5FDAF5ULL,
    0xCC963FEE10B7D1B3ULL, 0xFFBBCFE994E5C61FULL, 0x9FD561F1FD0F9BD3ULL,
    0xC7CABA6E7C5382C8ULL, 0xF9BD690A1B68637BULL, 0x9C1661A651213E2DULL,
    0xC31BFA0FE5698DB8ULL, 0xF3E2F893DEC3F126ULL, 0x986DDB5C6B3A76B7ULL,
    0xBE89523386091465ULL, 0xEE2BA6C0678B597FULL, 0x94DB483840B717EFULL,
    0xBA121A4650E4DDEBULL, 0xE896A0D7E51E1566ULL, 0x915E2486EF32CD60ULL,
    0xB5B5ADA8AAFF80B8ULL, 0xE3231912D5BF60E6ULL, 0x8DF5EFABC5979C8FULL,
    0xB1736B96B6FD83B3ULL, 0xDDD0467C64BCE4A0ULL, 0x8AA22C0DBEF60EE4ULL,
    0xAD4AB7112EB3929DULL, 0xD89D64D57A607744ULL, 0x87625F056C7C4A8BULL,
    0xA93AF6C6C79B5D2DULL, 0xD389B47879823479ULL, 0x843610CB4BF160CBULL,
    0xA54394FE1EEDB8FEULL, 0xCE947A3DA6A9273EULL, 0x811CCC668829B887ULL,
    0xA163FF802A3426A8ULL, 0xC9BCFF6034C13052ULL, 0xFC2C3F3841F17C67ULL,
    0x9D9BA7832936EDC0ULL, 0xC5029163F384A931ULL, 0xF64335BCF065D37DULL,
    0x99EA0196163FA42EULL, 0xC06481FB9BCF8D39ULL, 0xF07DA27A82C37088ULL,
    0x964E858C91BA2655ULL, 0xBBE226EFB628AFEAULL, 0xEADAB0ABA3B2DBE5ULL,
    0x92C8AE6B464FC96FULL, 0xB77ADA0617E3BBCBULL, 0xE55990879DDCAABDULL,
    0x8F57FA54C2A9EAB6ULL, 0xB32DF8E9F3546564ULL, 0xDFF9772470297EBDULL,
    0x8BFBEA76C619EF36ULL, 0xAEFAE51477A06B03ULL, 0xDAB99E59958885C4ULL,
    0x88B402F7FD75539BULL, 0xAAE103B5FCD2A881ULL, 0xD59944A37C0752A2ULL,
    0x857FCAE62D8493A5ULL, 0xA6DFBD9FB8E5B88EULL, 0xD097AD07A71F26B2ULL,
    0x825ECC24C873782FULL, 0xA2F67F2DFA90563BULL, 0xCBB41EF979346BCAULL,
    0xFEA126B7D78186BCULL, 0x9F24B832E6B0F436ULL, 0xC6EDE63FA05D3143ULL,
    0xF8A95FCF88747D94ULL, 0x9B69DBE1B548CE7CULL, 0xC24452DA229B021BULL,
    0xF2D56790AB41C2A2ULL, 0x97C560BA6B0919A5ULL, 0xBDB6B8E905CB600FULL,
    0xED246723473E3813ULL, 0x9436C0760C86E30BULL, 0xB94470938FA89BCEULL,
    0xE7958CB87392C2C2ULL, 0x90BD77F3483BB9B9ULL, 0xB4ECD5F01A4AA828ULL,
    0xE2280B6C20DD5232ULL, 0x8D590723948A535FULL, 0xB0AF48EC79ACE837ULL,
    0xDCDB1B2798182244ULL, 0x8A08F0F8BF0F156BULL, 0xAC8B2D36EED2DAC5ULL,
    0xD7ADF884AA879177ULL, 0x86CCBB52EA94BAEAULL, 0xA87FEA27A539E9A5ULL,
    0xD29FE4B18E88640EULL, 0x83A3EEEEF9153E89ULL, 0xA48CEAAAB75A8E2BULL,
    0xCDB02555653131B6ULL, 0x808E17555F3EBF11ULL, 0xA0B19D2AB70E6ED6ULL,
    0xC8DE047564D20A8BULL, 0xFB158592BE068D2EULL, 0x9CED737BB6C4183DULL,
    0xC428D05AA4751E4CULL, 0xF53304714D9265DFULL, 0x993FE2C6D07B7FABULL,
    0xBF8FDB78849A5F96ULL, 0xEF73D256A5C0F77CULL, 0x95A8637627989AADULL,
    0xBB127C53B17EC159ULL, 0xE9D71B689DDE71AFULL, 0x9226712162AB070DULL,
    0xB6B00D69BB55C8D1ULL, 0xE45C10C42A2B3B05ULL, 0x8EB98A7A9A5B04E3ULL,
    0xB267ED1940F1C61CULL, 0xDF01E85F912E37A3ULL, 0x8B61313BBABCE2C6ULL,
    0xAE397D8AA96C1B77ULL, 0xD9C7DCED53C72255ULL, 0x881CEA14545C7575ULL,
    0xAA242499697392D2ULL, 0xD4AD2DBFC3D07787ULL, 0x84EC3C97DA624AB4ULL,
    0xA6274BBDD0FADD61ULL, 0xCFB11EAD453994BAULL, 0x81CEB32C4B43FCF4ULL,
    0xA2425FF75E14FC31ULL, 0xCAD2F7F5359A3B3EULL, 0xFD87B5F28300CA0DULL,
    0x9E74D1B791E07E48ULL, 0xC612062576589DDAULL, 0xF79687AED3EEC551ULL,
    0x9ABE14CD44753B52ULL, 0xC16D9A0095928A27ULL, 0xF1C90080BAF72CB1ULL,
    0x971DA05074DA7BEEULL, 0xBCE5086492111AEAULL, 0xEC1E4A7DB69561A5ULL,
    0x9392EE8E921D5D07ULL, 0xB877AA3236A4B449ULL, 0xE69594BEC44DE15BULL,
    0x901D7CF73AB0ACD9ULL, 0xB424DC35095CD80FULL, 0xE12E13424BB40E13ULL,
    0x8CBCCC096F5088CBULL, 0xAFEBFF0BCB24AAFEULL, 0xDBE6FECEBDEDD5BEULL,
    0x89705F4136B4A597ULL, 0xABCC77118461CEFCULL, 0xD6BF94D5E57A42BCULL,
    0x8637BD05AF6C69B5ULL, 0xA7C5AC471B478423ULL, 0xD1B71758E219652BULL,
    0x83126E978D4FDF3BULL, 0xA3D70A3D70A3D70AULL, 0xCCCCCCCCCCCCCCCCULL,
    0x8000000000000000ULL, 0xA000000000000000ULL, 0xC800000000000000ULL,
    0xFA00000000000000ULL, 0x9C40000000000000ULL, 0xC350000000000000ULL,
    0xF424000000000000ULL, 0x9896800000000000ULL, 0xBEBC200000000000ULL,
    0xEE6B280000000000ULL, 0x9502F90000000000ULL, 0xBA43B74000000000ULL,
    0xE8D4A51000000000ULL, 0x9184E72A00000000ULL, 0xB5E620F480000000ULL,
    0xE35FA931A0000000ULL, 0x8E1BC9BF04000000ULL, 0xB1A2BC2EC5000000ULL,
    0xDE0B6B3A76400000ULL, 0x8AC7230489E80000ULL, 0xAD78EBC5AC620000ULL,
    0xD8D726B7177A8000ULL, 0x878678326EAC9000ULL, 0xA968163F0A57B400ULL,
    0xD3C21BCECCEDA100ULL, 0x84595161401484A0ULL, 0xA56FA5B99019A5C8ULL,
    0xCECB8F27F4200F3AULL, 0x813F3978F8940984ULL, 0xA18F07D736B90BE5ULL,
    0xC9F2C9CD04674EDEULL, 0xFC6F7C4045812296ULL, 0x9DC5ADA82B70B59DULL,
    0xC5371912364CE305ULL, 0xF684DF56C3E01BC6ULL, 0x9A130B963A6C115CULL,
    0xC097CE7BC90715B3ULL, 0xF0BDC21ABB48DB20ULL, 0x96769950B50D88F4ULL,
    0xBC143FA4E250EB31ULL, 0xEB194F8E1AE525FDULL, 0x92EFD1B8D0CF37BEULL,
    0xB7ABC627050305ADULL, 0xE596B7B0C643C719ULL, 0x8F7E32CE7BEA5C6FULL,
    0xB35DBF821AE4F38BULL, 0xE0352F62A19E306EULL, 0x8C213D9DA502DE45ULL,
    0xAF298D050E4395D6ULL, 0xDAF3F04651D47B4CULL, 0x88D8762BF324CD0FULL,
    0xAB0E93B6EFEE0053ULL, 0xD5D238A4ABE98068ULL, 0x85A36366EB71F041ULL,
    0xA70C3C40A64E6C51ULL, 0xD0CF4B50CFE20765ULL, 0x82818F1281ED449FULL,
    0xA321F2D7226895C7ULL, 0xCBEA6F8CEB02BB39ULL, 0xFEE50B7025C36A08ULL,
    0x9F4F2726179A2245ULL, 0xC722F0EF9D80AAD6ULL, 0xF8EBAD2B84E0D58BULL,
    0x9B934C3B330C8577ULL, 0xC2781F49FFCFA6D5ULL, 0xF316271C7FC3908AULL,
    0x97EDD871CFDA3A56ULL, 0xBDE94E8E43D0C8ECULL, 0xED63A231D4C4FB27ULL,
    0x945E455F24FB1CF8ULL, 0xB975D6B6EE39E436ULL, 0xE7D34C64A9C85D44ULL,
    0x90E40FBEEA1D3A4AULL, 0xB51D13AEA4A488DDULL, 0xE264589A4DCDAB14ULL,
    0x8D7EB76070A08AECULL, 0xB0DE65388CC8ADA8ULL, 0xDD15FE86AFFAD912ULL,
    0x8A2DBF142DFCC7ABULL, 0xACB92ED9397BF996ULL, 0xD7E77A8F87DAF7FBULL,
    0x86F0AC99B4E8DAFDULL, 0xA8ACD7C0222311BCULL, 0xD2D80DB02AABD62BULL,
    0x83C7088E1AAB65DBULL, 0xA4B8CAB1A1563F52ULL, 0xCDE6FD5E09ABCF26ULL,
    0x80B05E5AC60B6178ULL, 0xA0DC75F1778E39D6ULL, 0xC913936DD571C84CULL,
    0xFB5878494ACE3A5FULL, 0x9D174B2DCEC0E47BULL, 0xC45D1DF942711D9AULL,
    0xF5746577930D6500ULL, 0x9968BF6ABBE85F20ULL, 0xBFC2EF456AE276E8ULL,
    0xEFB3AB16C59B14A2ULL, 0x95D04AEE3B80ECE5ULL, 0xBB445DA9CA61281FULL,
    0xEA1575143CF97226ULL, 0x924D692CA61BE758ULL, 0xB6E0C377CFA2E12EULL,
    0xE498F455C38B997AULL, 0x8EDF98B59A373FECULL, 0xB2977EE300C50FE7ULL,
    0xDF3D5E9BC0F653E1ULL, 0x8B865B215899F46CULL, 0xAE67F1E9AEC07187ULL,
    0xDA01EE641A708DE9ULL, 0x884134FE908658B2ULL, 0xAA51823E34A7EEDEULL,
    0xD4E5E2CDC1D1EA96ULL, 0x850FADC09923329EULL, 0xA6539930BF6BFF45ULL,
    0xCFE87F7CEF46FF16ULL, 0x81F14FAE158C5F6EULL, 0xA26DA3999AEF7749ULL,
    0xCB090C8001AB551CULL, 0xFDCB4FA002162A63ULL, 0x9E9F11C4014DDA7EULL,
    0xC646D63501A1511DULL, 0xF7D88BC24209A565ULL, 0x9AE757596946075FULL,
    0xC1A12D2FC3978937ULL, 0xF209787BB47D6B84ULL, 0x9745EB4D50CE6332ULL,
    0xBD176620A501FBFFULL, 0xEC5D3FA8CE427AFFULL, 0x93BA47C980E98CDFULL,
    0xB8A8D9BBE123F017ULL, 0xE6D3102AD96CEC1DULL, 0x9043EA1AC7E41392ULL,
    0xB454E4A179DD1877ULL, 0xE16A1DC9D8545E94ULL, 0x8CE2529E2734BB1DULL,
    0xB01AE745B101E9E4ULL, 0xDC21A1171D42645DULL, 0x899504AE72497EBAULL,
    0xABFA45DA0EDBDE69ULL, 0xD6F8D7509292D603ULL, 0x865B86925B9BC5C2ULL,
    0xA7F26836F282B732ULL, 0xD1EF0244AF2364FFULL, 0x8335616AED761F1FULL,
    0xA402B9C5A8D3A6E7ULL, 0xCD036837130890A1ULL, 0x802221226BE55A64ULL,
    0xA02AA96B06DEB0FDULL, 0xC83553C5C8965D3DULL, 0xFA42A8B73ABBF48CULL,
    0x9C69A97284B578D7ULL, 0xC38413CF25E2D70DULL, 0xF46518C2EF5B8CD1ULL,
    0x98BF2F79D5993802ULL, 0xBEEEFB584AFF8603ULL, 0xEEAABA2E5DBF6784ULL,
    0x952AB45CFA97A0B2ULL, 0xBA756174393D88DFULL, 0xE912B9D1478CEB17ULL,
    0x91ABB422CCB812EEULL, 0xB616A12B7FE617AAULL, 0xE39C49765FDF9D94ULL,
    0x8E41ADE9FBEBC27DULL, 0xB1D219647AE6B31CULL, 0xDE469FBD99A05FE3ULL,
    0x8AEC23D680043BEEULL, 0xADA72CCC20054AE9ULL, 0xD910F7FF28069DA4ULL,
    0x87AA9AFF79042286ULL, 0xA99541BF57452B28ULL, 0xD3FA922F2D1675F2ULL,
    0x847C9B5D7C2E09B7ULL, 0xA59BC234DB398C25ULL, 0xCF02B2C21207EF2EULL,
    0x8161AFB94B44F57DULL, 0xA1BA1BA79E1632DCULL, 0xCA28A291859BBF93ULL,
    0xFCB2CB35E702AF78ULL, 0x9DEFBF01B061ADABULL, 0xC56BAEC21C7A1916ULL,
    0xF6C69A72A3989F5BULL, 0x9A3C2087A63F6399ULL, 0xC0CB28A98FCF3C7FULL,
    0xF0FDF2D3F3C30B9FULL, 0x969EB7C47859E743ULL, 0xBC4665B596706114ULL,
    0xEB57FF22FC0C7959ULL, 0x9316FF75DD87CBD8ULL, 0xB7DCBF5354E9BECEULL,
    0xE5D3EF282A242E81ULL, 0x8FA475791A569D10ULL, 0xB38D92D760EC4455ULL,
    0xE070F78D3927556AULL, 0x8C469AB843B89562ULL, 0xAF58416654A6BABBULL,
    0xDB2E51BFE9D0696AULL, 0x88FCF317F22241E2ULL, 0xAB3C2FDDEEAAD25AULL,
    0xD60B3BD56A5586F1ULL, 0x85C7056562757456ULL, 0xA738C6BEBB12D16CULL,
    0xD106F86E69D785C7ULL, 0x82A45B450226B39CULL, 0xA34D721642B06084ULL,
    0xCC20CE9BD35C78A5ULL, 0xFF290242C83396CEULL, 0x9F79A169BD203E41ULL,
    0xC75809C42C684DD1ULL, 0xF92E0C3537826145ULL, 0x9BBCC7A142B17CCBULL,
    0xC2ABF989935DDBFEULL, 0xF356F7EBF83552FEULL, 0x98165AF37B2153DEULL,
    0xBE1BF1B059E9A8D6ULL, 0xEDA2EE1C7064130CULL, 0x9485D4D1C63E8BE7ULL,
    0xB9A74A0637CE2EE1ULL, 0xE8111C87C5C1BA99ULL, 0x910AB1D4DB9914A0ULL,
    0xB54D5E4A127F59C8ULL, 0xE2A0B5DC971F303AULL, 0x8DA471A9DE737E24ULL,
    0xB10D8E1456105DADULL, 0xDD50F1996B947518ULL, 0x8A5296FFE33CC92FULL,
    0xACE73CBFDC0BFB7BULL, 0xD8210BEFD30EFA5AULL, 0x8714A775E3E95C78ULL,
    0xA8D9D1535CE3B396ULL, 0xD31045A8341CA07CULL, 0x83EA2B892091E44DULL,
    0xA4E4B66B68B65D60ULL, 0xCE1DE40642E3F4B9ULL, 0x80D2AE83E9CE78F3ULL,
    0xA1075A24E4421730ULL, 0xC94930AE1D529CFCULL, 0xFB9B7CD9A4A7443CULL,
    0x9D412E0806E88AA5ULL, 0xC491798A08A2AD4EULL, 0xF5B5D7EC8ACB58A2ULL,
    0x9991A6F3D6BF1765ULL, 0xBFF610B0CC6EDD3FULL, 0xEFF394DCFF8A948EULL,
    0x95F83D0A1FB69CD9ULL, 0xBB764C4CA7A4440FULL, 0xEA53DF5FD18D5513ULL,
    0x92746B9BE2F8552CULL, 0xB7118682DBB66A77ULL, 0xE4D5E82392A40515ULL,
    0x8F05B1163BA6832DULL, 0xB2C71D5BCA9023F8ULL, 0xDF78E4B2BD342CF6ULL,
    0x8BAB8EEFB6409C1AULL, 0xAE9672ABA3D0C320ULL, 0xDA3C0F568CC4F3E8ULL,
    0x8865899617FB1871ULL, 0xAA7EEBFB9DF9DE8DULL, 0xD51EA6FA85785631ULL,
    0x8533285C936B35DEULL, 0xA67FF273B8460356ULL, 0xD01FEF10A657842CULL,
    0x8213F56A67F6B29BULL, 0xA298F2C501F45F42ULL, 0xCB3F2F7642717713ULL,
    0xFE0EFB53D30DD4D7ULL, 0x9EC95D1463E8A506ULL, 0xC67BB4597CE2CE48ULL,
    0xF81AA16FDC1B81DAULL, 0x9B10A4E5E9913128ULL, 0xC1D4CE1F63F57D72ULL,
    0xF24A01A73CF2DCCFULL, 0x976E41088617CA01ULL, 0xBD49D14AA79DBC82ULL,
    0xEC9C459D51852BA2ULL, 0x93E1AB8252F33B45ULL, 0xB8DA1662E7B00A17ULL,
    0xE7109BFBA19C0C9DULL, 0x906A617D450187E2ULL, 0xB484F9DC9641E9DAULL,
    0xE1A63853BBD26451ULL, 0x8D07E33455637EB2ULL, 0xB049DC016ABC5E5FULL,
    0xDC5C5301C56B75F7ULL, 0x89B9B3E11B6329BAULL, 0xAC2820D9623BF429ULL,
    0xD732290FBACAF133ULL, 0x867F59A9D4BED6C0ULL, 0xA81F301449EE8C70ULL,
    0xD226FC195C6A2F8CULL, 0x83585D8FD9C25DB7ULL, 0xA42E74F3D032F525ULL,
    0xCD3A1230C43FB26FULL, 0x80444B5E7AA7CF85ULL, 0xA0555E361951C366ULL,
    0xC86AB5C39FA63440ULL, 0xFA856334878FC150ULL, 0x9C935E00D4B9D8D2ULL,
    0xC3B8358109E84F07ULL, 0xF4A642E14C6262C8ULL, 0x98E7E9CCCFBD7DBDULL,
    0xBF21E44003ACDD2CULL, 0xEEEA5D5004981478ULL, 0x95527A5202DF0CCBULL,
    0xBAA718E68396CFFDULL, 0xE950DF20247C83FDULL, 0x91D28B7416CDD27EULL,
    0xB6472E511C81471DULL, 0xE3D8F9E563A198E5ULL, 0x8E679C2F5E44FF8FULL,
};

constexpr int kSmallestPower = -342;
constexpr int kLargestPower = 308;

/* Tries the value of w x 10^q; false when from_chars must decide. */
bool fastDecimal(uint64_t w, int32_t q, double *out)
{
    if (w == 0) {
        *out = 0.0;
        return true;
    }
    if (w <= (UINT64_C(1) << 53) && q >= -22 && q <= 22) {
        static const double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        double v = static_cast<double>(w);
        *out = q >= 0 ? v * exact[q] : v / exact[-q];
        return true;
    }
    if (q < kSmallestPower || q > kLargestPower) {
        return false;
    }
    int lz = __builtin_clzll(w);
    w <<= lz;
    unsigned __int128 product = static_cast<unsigned __int128>(w) * kPowerOfFive[q - kSmallestPower];
    uint64_t high = static_cast<uint64_t>(product >> 64);
    int upper = static_cast<int>(high >> 63);
    int shift = upper + 9; /* bits below the rounding bit */
    uint64_t below = high & ((UINT64_C(1) << shift) - 1);
    uint64_t allOnes = (UINT64_C(1) << shift) - 1;
    if (below <= 1 || below >= allOnes - 1) {
        return false;
    }
    uint64_t mantissa = high >> shift; /* 54 bits: the double's 53 and the rounding bit */
    int32_t power2 = static_cast<int32_t>(((152170 + 65536) * static_cast<int64_t>(q)) >> 16) + 63 + upper - lz + 1023;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    if (mantissa >= (UINT64_C(2) << 52)) {
        mantissa = UINT64_C(1) << 52;
        power2++;
    }
    if (power2 <= 0 || power2 >= 0x7FF) {
        return false;
    }
    uint64_t bits = (mantissa & ~(UINT64_C(1) << 52)) | (static_cast<uint64_t>(power2) << 52);
    memcpy(out, &bits, sizeof bits);
    return true;
}

/* The value of an accepted literal, rounded to T. Decimal and hexadecimal
 * digits are converted as written (correctly rounded, every digit counted);
 * binary and octal ones from the literal's significand. */
template <typename T>
T literalValue(const NumberLiteralScan &scan)
{
    if constexpr (sizeof(T) == sizeof(double)) {
        double fast;
        if (scan.radix == 10 && scan.exact && fastDecimal(scan.significand, scan.exponent, &fast)) {
            return fast;
        }
    }
    if (scan.radix == 10 || scan.hexadecimal) {
        T value = 0;
        auto result = std::from_chars(scan.digits, scan.valueEnd, value,
                                      scan.hexadecimal ? std::chars_format::hex : std::chars_format::general);
        if (result.ec == std::errc::result_out_of_range) {
            return magnitude(scan) > 0 ? static_cast<T>(HUGE_VAL) : 0;
        }
        if (result.ec == std::errc() && result.ptr == scan.valueEnd) {
            return value;
        }
    }
    int bits = scan.radix == 2 ? 1 : scan.radix == 8 ? 3 : scan.radix == 16 ? 4 : 0;
    if (bits == 0) {
        /* Not reached: from_chars takes every decimal literal. */
        return 0;
    }
    int64_t scale = static_cast<int64_t>(scan.exponent) * bits;
    scale = scale > 100000 ? 100000 : scale < -100000 ? -100000 : scale;
    return static_cast<T>(ldexp(static_cast<double>(scan.significand), static_cast<int>(scale)));
}

/* Skips blanks and one sign and reads a numeric literal (JovLiteral's
 * scan) right there; no literal, or one followed by letters that are no
 * suffix, gives 0 with the end at the start of the text. */
template <typename T>
T parseSigned(const char *text, const char *end, const char **outEnd)
{
    const char *p = skipBlanks(text, end);
    bool negative = jnumber_peek(p, end) == '-';
    if (negative || jnumber_peek(p, end) == '+') {
        p++;
    }
    NumberLiteralScan scan;
    int consumed = jnumber_scanLiteral(p, end, scan);
    if (consumed <= 0) {
        if (outEnd != nullptr) {
            *outEnd = text;
        }
        return 0;
    }
    T value = literalValue<T>(scan);
    if (outEnd != nullptr) {
        *outEnd = p + consumed;
    }
    return negative ? -value : value;
}

/* Reads an integer (skipping blanks and one sign) for the strtol pair:
 * its magnitude capped at 2^32 and whether it was capped. */
struct IntegerRead {
    const char *stop = nullptr;
    uint64_t magnitude = 0;
    bool negative = false;
    bool capped = false;
};

IntegerRead readInteger(const char *text, int radix)
{
    IntegerRead read;
    if (text == nullptr || !(radix == 0 || radix == 2 || radix == 8 || radix == 10 || radix == 16)) {
        return read;
    }
    const char *p = skipBlanks(text, nullptr);
    read.negative = *p == '-';
    if (*p == '-' || *p == '+') {
        p++;
    }
    int base = radix == 0 ? 10 : radix;
    const char *digits = p;
    if (p[0] == '0' && p[1] != '\0') {
        char c = static_cast<char>(p[1] | 0x20);
        if (c == 'x' && (radix == 0 || radix == 16) && jnumber_digitValue(static_cast<unsigned char>(p[2])) < 16) {
            base = 16;
            digits = p + 2;
        } else if (c == 'b' && (radix == 0 || radix == 2) && jnumber_digitValue(static_cast<unsigned char>(p[2])) < 2) {
            base = 2;
            digits = p + 2;
        } else if (p[1] >= '0' && p[1] <= '7' && (radix == 0 || radix == 8)) {
            base = 8;
            digits = p + 1;
        }
        /* "0x" with no digit after it is the number 0 followed by "x". */
    }
    const char *q = digits;
    for (int d; (d = jnumber_digitValue(static_cast<unsigned char>(*q))) < base; ++q) {
        read.magnitude = read.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (read.magnitude > UINT32_MAX) {
            read.magnitude = UINT64_C(1) << 32;
            read.capped = true;
        }
    }
    if (q == digits) {
        return read;
    }
    read.stop = q;
    return read;
}

} // namespace

double JovParser_parseDouble(const char *text, const char *end, const char **outEnd)
{
    if (text == nullptr) {
        if (outEnd != nullptr) {
            *outEnd = text;
        }
        return 0.0;
    }
    return parseSigned<double>(text, end, outEnd);
}

double Jov_strtod(const char *text, char **end)
{
    const char *stop = text;
    double value = JovParser_parseDouble(text, nullptr, &stop);
    if (end != nullptr) {
        *end = const_cast<char *>(stop);
    }
    return value;
}

double Jov_strntod(const char *text, char **end, size_t length)
{
    const char *stop = text;
    double value = length == 0 ? 0.0 : JovParser_parseDouble(text, text + length, &stop);
    if (end != nullptr) {
        *end = const_cast<char *>(stop);
    }
    return value;
}

float Jov_strtof(const char *text, char **end)
{
    const char *stop = text;
    float value = text == nullptr ? 0.0f : parseSigned<float>(text, nullptr, &stop);
    if (end != nullptr) {
        *end = const_cast<char *>(stop);
    }
    return value;
}

double Jov_atof(const char *text)
{
    return JovParser_parseDouble(text, nullptr, nullptr);
}

int32_t Jov_strtol(const char *text, char **end, int radix)
{
    IntegerRead read = readInteger(text, radix);
    if (end != nullptr) {
        *end = const_cast<char *>(read.stop != nullptr ? read.stop : text);
    }
    if (read.stop == nullptr) {
        return 0;
    }
    uint64_t limit = read.negative ? UINT64_C(0x80000000) : UINT64_C(0x7FFFFFFF);
    if (read.capped || read.magnitude > limit) {
        Jovsal_setError(ERANGE);
        return read.negative ? INT32_MIN : INT32_MAX;
    }
    int64_t value = static_cast<int64_t>(read.magnitude);
    return static_cast<int32_t>(read.negative ? -value : value);
}

uint32_t Jov_strtoul(const char *text, char **end, int radix)
{
    IntegerRead read = readInteger(text, radix);
    if (end != nullptr) {
        *end = const_cast<char *>(read.stop != nullptr ? read.stop : text);
    }
    if (read.stop == nullptr) {
        return 0;
    }
    if (read.capped) {
        Jovsal_setError(ERANGE);
        return UINT32_MAX;
    }
    /* As the C library does, "-n" is the unsigned negation of n. */
    uint32_t value = static_cast<uint32_t>(read.magnitude);
    return read.negative ? 0u - value : value;
}

const char *Jov_parseInteger(const char *text, const char *end, int radix, uint32_t *value)
{
    if (text == nullptr || value == nullptr || radix < 2 || radix > 36) {
        return nullptr;
    }
    uint32_t accumulated = 0;
    const char *p = text;
    for (int d; (d = jnumber_digitValue(jnumber_peek(p, end))) < radix; ++p) {
        accumulated = accumulated * static_cast<uint32_t>(radix) + static_cast<uint32_t>(d);
    }
    if (p == text) {
        return nullptr;
    }
    *value = accumulated;
    return p;
}

const char *Jov_parseDecimal(const char *text, const char *end, uint32_t *value)
{
    return Jov_parseInteger(text, end, 10, value);
}

const char *Jov_parseHexadecimal(const char *text, const char *end, uint32_t *value)
{
    return Jov_parseInteger(text, end, 16, value);
}

int Jov_parseVersion(const char *text, const char *end, int *values, int count)
{
    if (values == nullptr || count <= 0) {
        return 0;
    }
    int read = 0;
    const char *p = text;
    while (p != nullptr && read < count) {
        uint32_t component;
        const char *after = Jov_parseInteger(p, end, 10, &component);
        if (after == nullptr) {
            break;
        }
        values[read++] = static_cast<int>(component);
        if (jnumber_peek(after, end) != '.') {
            break;
        }
        p = after + 1;
    }
    for (int i = read; i < count; ++i) {
        values[i] = 0;
    }
    return read;
}

int32_t JovParser_parseChar(const char *text, const char *end, const char **next)
{
    if (next != nullptr) {
        *next = text;
    }
    if (text == nullptr || jnumber_peek(text, end) == 0) {
        /* At the end: a NUL ends unbounded text; inside bounded text a NUL
         * is an ordinary byte. */
        if (text == nullptr || end == nullptr || text >= end) {
            return JOVPARSER_BADCHAR;
        }
    }
    if (*text != '\\') {
        if (next != nullptr) {
            *next = text + 1;
        }
        return static_cast<unsigned char>(*text);
    }
    const char *p = text + 1;
    if ((end != nullptr && p >= end) || (end == nullptr && *p == '\0')) {
        return JOVPARSER_BADCHAR; /* a lone backslash at the end */
    }
    unsigned char letter = static_cast<unsigned char>(*p);
    int32_t code;
    switch (letter) {
    case 'a': code = 7; break;
    case 'b': code = 8; break;
    case 'e': code = 27; break;
    case 'f': code = 12; break;
    case 'n': code = 10; break;
    case 'r': code = 13; break;
    case 't': code = 9; break;
    case 'v': code = 11; break;
    case 'x': {
        uint32_t value = 0;
        const char *q = p + 1;
        for (int d; (d = jnumber_digitValue(jnumber_peek(q, end))) < 16; ++q) {
            value = value * 16 + static_cast<uint32_t>(d);
            if (value > 255) {
                return JOVPARSER_BADCHAR;
            }
        }
        if (q == p + 1) {
            return JOVPARSER_BADCHAR;
        }
        if (next != nullptr) {
            *next = q;
        }
        return static_cast<int32_t>(value | 0x80000000u);
    }
    case 'u':
    case 'U': {
        int width = letter == 'u' ? 4 : 8;
        uint32_t value = 0;
        const char *q = p + 1;
        for (int i = 0; i < width; ++i, ++q) {
            int d = jnumber_digitValue(jnumber_peek(q, end));
            if (d >= 16) {
                return JOVPARSER_BADCHAR;
            }
            value = value * 16 + static_cast<uint32_t>(d);
        }
        /* Surrogates have no UTF-8 encoding of their own. */
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return JOVPARSER_BADCHAR;
        }
        if (next != nullptr) {
            *next = q;
        }
        return static_cast<int32_t>(value);
    }
    default:
        if (letter >= '0' && letter <= '7') {
            uint32_t value = 0;
            const char *q = p;
            for (int i = 0; i < 3 && jnumber_peek(q, end) >= '0' && jnumber_peek(q, end) <= '7'; ++i, ++q) {
                value = value * 8 + static_cast<uint32_t>(jnumber_peek(q, end) - '0');
            }
            if (value > 255) {
                return JOVPARSER_BADCHAR;
            }
            if (next != nullptr) {
                *next = q;
            }
            return static_cast<int32_t>(value);
        }
        /* \\ \' \" \? and any other letter stand for themselves; a byte
         * beyond ASCII is no character on its own, so it stays a raw byte. */
        code = letter < 0x80 ? letter : static_cast<int32_t>(letter | 0x80000000u);
        break;
    }
    if (next != nullptr) {
        *next = p + 1;
    }
    return code;
}
