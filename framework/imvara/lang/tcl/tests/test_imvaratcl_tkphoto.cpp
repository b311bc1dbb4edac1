/*
 * test_imvaratcl_tkphoto.cpp -- the photo routines against a real Tk under a
 * private Xvfb display: bitmaps over photo blocks, copies of RGBA bitmaps in
 * one block and of a 70,000-pixel-wide grey bitmap in chunks, -format words,
 * and photo input decoded from raw bytes, base64 text and a file channel.
 */
#include <gtest/gtest.h>

#include "imvaratk.h"
#include "xvfb.h"

#include <jovsal/buffer.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

/* Tcl's allocator and encodings come up before any value is made. */
const bool kTclReady = (Tcl_FindExecutable(nullptr), true);

// The display and the interpreter are static, so they are made once and serve the whole suite.
// Photos and Tcl variables therefore live on from one test into the next, which is why the tests
// use image names of their own (ph1 to ph4, w1, b1 and so on). Creating a photo under a name
// already in use would replace the earlier one.
class TkPhoto : public ::testing::Test {
protected:
    static XvfbServer *xvfb;
    static Tcl_Interp *interp;
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kTclReady);
        // Loading Tk opens the display, so the server has to be running before the "package
        // require Tk" below.
        xvfb = new XvfbServer("320x240x24");
        ASSERT_TRUE(xvfb->ok());
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Tcl_Eval(interp, "package require Tk; wm withdraw ."), TCL_OK)
            << Tcl_GetStringResult(interp);
    }
    static void TearDownTestSuite()
    {
        // The interpreter goes first: its Tk windows are still tied to the display that ends with
        // the server.
        Tcl_DeleteInterp(interp);
        delete xvfb;
    }
    // Creates the photo through a script, then looks its handle up by name through the Tk stub
    // table. The name goes into the script unquoted, so it must be a single plain Tcl word. A
    // failed script gives null and leaves its message in the interpreter.
    Tk_PhotoHandle photo(const char *name)
    {
        std::string cmd = std::string("image create photo ") + name;
        if (Tcl_Eval(interp, cmd.c_str()) != TCL_OK) {
            return nullptr;
        }
        return ImvaraTcl_tkStubs(interp)->tk_FindPhoto(interp, name);
    }
    /* The photo's pixel at (x, y) as RGBA. */
    std::vector<uint8_t> pixel(Tk_PhotoHandle p, int x, int y)
    {
        // Tk fills the block with a view of the photo's own storage, and the channel order is only
        // known from offset[]. Nothing checks x and y, so the caller must ask for a pixel inside
        // the photo.
        Tk_PhotoImageBlock b;
        ImvaraTcl_tkStubs(interp)->tk_PhotoGetImage(p, &b);
        const uint8_t *q = b.pixelPtr + (size_t)y * b.pitch + (size_t)x * b.pixelSize;
        return {q[b.offset[0]], q[b.offset[1]], q[b.offset[2]], q[b.offset[3]]};
    }
};
XvfbServer *TkPhoto::xvfb;
Tcl_Interp *TkPhoto::interp;

TEST(TkPhotoBlock, LayoutsGiveBitmaps)
{
    uint8_t px[64] = {};
    // Each row gives a pixel size and the channel offsets, then the colour mode expected. An alpha
    // offset outside the pixel means no alpha: -1 in a 4-byte pixel gives mode 5, and 3 in a
    // 3-byte pixel gives mode 11. With one byte and equal colour offsets the block is grey, mode
    // 13. The 4-byte rows whose colours are not at 0, 1, 2 give no bitmap.
    struct {
        int size, r, g, b, a;
        int mode; /* 0: no bitmap */
    } cases[] = {
        {4, 0, 1, 2, 3, 1},  {4, 0, 1, 2, -1, 5}, /* no alpha: rgbx */
        {3, 0, 1, 2, 3, 11}, {1, 0, 0, 0, 3, 13}, {4, 2, 1, 0, 3, 0}, /* bgra: no bitmap */
        {4, 1, 2, 3, 0, 0}, /* argb */
        {2, 0, 0, 0, 3, 0},
    };
    for (auto &c : cases) {
        // A 2 x 2 block without padding between rows: the widest case needs 2 * 2 * 4 = 16 of the
        // 64 bytes in px.
        Tk_PhotoImageBlock b = {px, 2, 2, 2 * c.size, c.size, {c.r, c.g, c.b, c.a}};
        ImvaraBitmap *bm = ImvaraTcl_bitmapFromPhotoBlock(&b);
        EXPECT_EQ(bm ? ImvaraBitmap_getColormode(bm) : 0, c.mode) << c.size << c.r;
        if (bm) {
            EXPECT_EQ(ImvaraBitmap_getWidth(bm), 2);
            ImvaraBitmap_release(bm);
        }
    }
}

TEST(TkPhotoFormat, WordsOfTheFormatOption)
{
    // The format may stand alone or behind an "imvara:" prefix in either case, further words are
    // options, and "jpg" answers the format named "jpeg". A bare "imvara" names no format, and
    // neither does a broken list such as "{unbalanced".
    struct {
        const char *option;
        const char *format; /* null: none */
    } cases[] = {
        {"png", "png"},
        {"imvara:webp", "webp"},
        {"IMVARA:bmp", "bmp"},
        {"jpg -quality 5", "jpeg"},
        {"imvara:", nullptr},
        {"imvara", nullptr},
        {"{imvara -maxwidth 64}", nullptr},
        {"", nullptr},
        {"nosuch", nullptr},
        {"{unbalanced", nullptr},
    };
    for (auto &c : cases) {
        Tcl_Obj *o = Tcl_NewStringObj(c.option, -1);
        // A new Tcl object starts with no references, so the test takes one before the call; a
        // callee that retained and released it would otherwise free it.
        Tcl_IncrRefCount(o);
        ImvaraFormat *f = ImvaraTcl_formatFromOption(nullptr, o);
        Tcl_DecrRefCount(o);
        // EXPECT_STREQ takes two null pointers as equal, so the rows without a format pass only
        // when f is null.
        EXPECT_STREQ(f ? ImvaraFormat_getName(f) : nullptr, c.format) << c.option;
    }
}

TEST_F(TkPhoto, RgbaInOneBlockOthersInChunks)
{
    Tk_PhotoHandle p = photo("ph1");
    ASSERT_NE(p, nullptr);
    ImvaraBitmap *rgba = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(rgba, 5, 4);
    uint8_t px[5 * 4 * 4];
    // 80 bytes are 5 * 4 pixels of 4 bytes. The values rise by 3 from byte to byte, so
    // neighbouring pixels differ and a copy shifted by one pixel shows.
    for (int i = 0; i < 80; i++) {
        px[i] = (uint8_t)(i * 3);
    }
    px[3] = 255;
    ImvaraBitmap_writeRGBABlock(rgba, px, 0, 0, 5, 4, 0);
    /* clipped: 10 x 10 asked from (1, 1), 4 x 3 exist */
    ASSERT_EQ(ImvaraTcl_putToPhoto(interp, rgba, p, 2, 3, 10, 10, 1, 1), 0);
    // 4 x 3 pixels put at (2, 3) reach to x = 6 and y = 6, so a photo that began empty has grown
    // to 6 x 6.
    int w = 0, h = 0;
    ImvaraTcl_tkStubs(interp)->tk_PhotoGetSize(p, &w, &h);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 6);
    // The copy starts at source pixel (1, 1), which is byte (1 * 5 + 1) * 4 = 24. The pixel wanted
    // is {72, 75, 78, 81}, so a translucent alpha has to arrive unchanged too.
    std::vector<uint8_t> want(px + (1 * 5 + 1) * 4, px + (1 * 5 + 1) * 4 + 4);
    EXPECT_EQ(pixel(p, 2, 3), want);
    ImvaraBitmap_release(rgba);

    /* A grey bitmap wider than the scratch buffer's rows: 65,536-pixel pieces. */
    Tk_PhotoHandle wide = photo("ph2");
    ASSERT_NE(wide, nullptr);
    ImvaraBitmap *grey = ImvaraBitmap_createGrayscale();
    ASSERT_EQ(ImvaraBitmap_resize(grey, 70000, 2), 0);
    std::vector<uint8_t> g(70000 * 2);
    // The period of 251 does not divide 65,536, so the second piece starts with another value than
    // the first: 65536 % 251 = 25. A piece put in the wrong place or taken from the wrong source
    // column would show.
    for (size_t i = 0; i < g.size(); i++) {
        g[i] = (uint8_t)(i % 251);
    }
    ImvaraBitmap_writeGrayBlock(grey, g.data(), 0, 0, 70000, 2);
    ASSERT_EQ(ImvaraTcl_putToPhoto(interp, grey, wide, 0, 0, 70000, 2, 0, 0), 0);
    ImvaraTcl_tkStubs(interp)->tk_PhotoGetSize(wide, &w, &h);
    EXPECT_EQ(w, 70000);
    EXPECT_EQ(h, 2);
    int bad = 0;
    // The columns are the two ends of the row and both sides of the seam between the pieces, 65535
    // and 65536. Row 1 starts at g[70000], whose value is 222, so a mixed-up row shows as well.
    for (int x : {0, 65535, 65536, 69999}) {
        for (int y : {0, 1}) {
            uint8_t v = g[(size_t)y * 70000 + x];
            bad += pixel(wide, x, y) != std::vector<uint8_t>{v, v, v, 255};
        }
    }
    EXPECT_EQ(bad, 0);
    ImvaraBitmap_release(grey);
    EXPECT_EQ(ImvaraTcl_putToPhoto(interp, grey, nullptr, 0, 0, 1, 1, 0, 0), 1); /* no photo */
}

TEST_F(TkPhoto, InputFromBytesBase64AndChannel)
{
    /* A 7 x 3 PNG made by the PNG codec. */
    ImvaraBitmap *src = ImvaraBitmap_createRGB();
    ImvaraBitmap_resize(src, 7, 3);
    Jbuffer *buf = Jbuffer_create();
    Jstream *out = Jstream_createBuffer(buf);
    ASSERT_EQ(ImvaraPng_encode(src, out, nullptr), 0);
    Jstream_release(out);
    size_t n = 0;
    const uint8_t *png = (const uint8_t *)Jbuffer_get(buf, &n);
    std::vector<uint8_t> bytes(png, png + n);
    Jbuffer_release(buf);
    ImvaraBitmap_release(src);

    // No format is named for the raw bytes, so the probe has to recognise the PNG by its content.
    Tcl_Obj *raw = Tcl_NewByteArrayObj(bytes.data(), (int)bytes.size());
    Tcl_IncrRefCount(raw);
    int w = 0, h = 0;
    EXPECT_EQ(ImvaraTcl_probeSize(nullptr, nullptr, raw, &w, &h), 1);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 3);
    Tcl_Obj *script = Tcl_ObjPrintf("binary encode base64");
    Tcl_IncrRefCount(script);
    // The bytes are appended as a list element, not printed into the script text, so Tcl passes
    // them to the command as one argument whatever they contain.
    Tcl_ListObjAppendElement(nullptr, script, raw);
    ASSERT_EQ(Tcl_EvalObjEx(interp, script, 0), TCL_OK);
    Tcl_DecrRefCount(script);
    Tcl_Obj *text = Tcl_GetObjResult(interp);
    // The interpreter's result belongs to the interpreter and is replaced by the next command. The
    // test needs its own reference to use the text until the end.
    Tcl_IncrRefCount(text);
    // The sizes are cleared so that the 7 checked below cannot be left over from the first probe.
    w = h = 0;
    EXPECT_EQ(ImvaraTcl_probeSize(ImvaraFormatRegistry_findByName("png"), nullptr, text, &w, &h), 1);
    EXPECT_EQ(w, 7);
    // Text that is no image, an empty object and no input at all each answer 0, where a probe that
    // found a size answers 1.
    Tcl_Obj *junk = Tcl_NewStringObj("not an image at all", -1);
    Tcl_IncrRefCount(junk);
    EXPECT_EQ(ImvaraTcl_probeSize(nullptr, nullptr, junk, &w, &h), 0);
    Tcl_Obj *empty = Tcl_NewObj();
    Tcl_IncrRefCount(empty);
    EXPECT_EQ(ImvaraTcl_probeSize(nullptr, nullptr, empty, &w, &h), 0);
    EXPECT_EQ(ImvaraTcl_probeSize(nullptr, nullptr, nullptr, &w, &h), 0);

    /* A file channel is read and left open. */
    char path[] = "/tmp/imvara-tkphoto-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    // mkstemp has both created and opened the file. The descriptor is done with once the bytes are
    // written, since the channel opens the path for itself.
    close(fd);
    Tcl_Channel ch = Tcl_OpenFileChannel(interp, path, "r", 0);
    ASSERT_NE(ch, nullptr);
    // Without binary translation Tcl would convert line ends and character encoding while reading
    // and so change the PNG's bytes.
    Tcl_SetChannelOption(interp, ch, "-translation", "binary");
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    // A successful decode answers the bitmap it was given. That is no new reference, so b is
    // released once below.
    EXPECT_EQ(ImvaraTcl_decodeInput(b, nullptr, ch, nullptr, 0), b);
    EXPECT_EQ(ImvaraBitmap_getWidth(b), 7);
    EXPECT_EQ(Tcl_Close(interp, ch), TCL_OK); /* still open until here */
    ImvaraBitmap_release(b);
    unlink(path);
    for (Tcl_Obj *o : {raw, text, junk, empty}) {
        Tcl_DecrRefCount(o);
    }
}

TEST_F(TkPhoto, BitmapsFollowTheirPhoto)
{
    ASSERT_EQ(Tcl_Eval(interp, "image create photo ph3 -width 10 -height 10"), TCL_OK);
    ImvaraBitmap *b = ImvaraTcl_createPhotoBitmap(interp, "ph3");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ImvaraBitmap_getWidth(b), 10);
    EXPECT_EQ(ImvaraBitmap_getColormode(b), 1);
    /* Writing through the bitmap changes the photo. */
    const uint8_t red[4] = {255, 0, 0, 255};
    // Pixel (3, 4) is written through the bitmap and read back by Tk's own "get", which shows that
    // both work on the same photo.
    ASSERT_EQ(ImvaraBitmap_writeRGBABlock(b, red, 3, 4, 1, 1, 0), 0);
    ASSERT_EQ(Tcl_Eval(interp, "ph3 get 3 4"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "255 0 0");
    /* Tk resizes the photo: the bitmap follows; the bitmap resizes the photo. */
    ASSERT_EQ(Tcl_Eval(interp, "ph3 configure -width 20 -height 5"), TCL_OK);
    // ImvaraBitmap_getWidth reads the size stored in the bitmap, and ImvaraBitmap_lock is what
    // fetches the renderer's present geometry. After Tk has changed the photo the new size is
    // therefore read under a lock.
    ImvaraBitmap_lock(b);
    EXPECT_EQ(ImvaraBitmap_getWidth(b), 20);
    EXPECT_EQ(ImvaraBitmap_getHeight(b), 5);
    ImvaraBitmap_unlock(b);
    // A height of 0 keeps the present one, so a photo of 20 x 5 becomes 30 x 5.
    ASSERT_EQ(ImvaraBitmap_resize(b, 30, 0), 0);
    ASSERT_EQ(Tcl_Eval(interp, "list [image width ph3] [image height ph3]"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "30 5");
    /* A deleted photo leaves a 0 x 0 bitmap that reads and writes nothing. */
    ASSERT_EQ(Tcl_Eval(interp, "image delete ph3"), TCL_OK);
    // The lock makes the bitmap notice that its photo is gone. The write and the read below must
    // then do nothing, and a resize has no photo left to work on and fails.
    ImvaraBitmap_lock(b);
    EXPECT_EQ(ImvaraBitmap_getWidth(b), 0);
    ImvaraBitmap_unlock(b);
    ImvaraBitmap_writeRGBABlock(b, red, 0, 0, 1, 1, 0);
    uint8_t px[4] = {1, 2, 3, 4};
    ImvaraBitmap_readRGBA(b, px, 0, 0, 1, 1);
    EXPECT_EQ(ImvaraBitmap_resize(b, 5, 5), -1);
    ImvaraBitmap_release(b);
    /* No such photo: the message. */
    EXPECT_EQ(ImvaraTcl_createPhotoBitmap(interp, "nosuch"), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "photo \"nosuch\" doesn't exist");
    /* A fixed handle. */
    Tk_PhotoHandle p = photo("ph4");
    // A photo made without options or data has size 0 x 0, so it is expanded first to give the
    // bitmap a width to report.
    ImvaraTcl_tkStubs(interp)->tk_PhotoExpand(interp, p, 3, 2);
    ImvaraBitmap *fixed = ImvaraTcl_createPhotoHandleBitmap(p);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(ImvaraBitmap_getWidth(fixed), 3);
    ImvaraBitmap_release(fixed);
    EXPECT_EQ(ImvaraTcl_createPhotoHandleBitmap(nullptr), nullptr);
    // The block has no pixels at all: the colour mode is worked out from the pixel size and
    // offsets alone. Here the alpha offset equals the colour offset, which also counts as grey
    // without alpha.
    Tk_PhotoImageBlock grey = {nullptr, 1, 1, 1, 1, {0, 0, 0, 0}};
    EXPECT_EQ(ImvaraTcl_photoColormode(&grey), 13);
}

/* Runs a script; its result, or "ERROR: <message>". */
std::string eval(Tcl_Interp *interp, const std::string &script)
{
    // The result is copied into a string at once, because the interpreter's own buffer changes
    // with the next command.
    int r = Tcl_Eval(interp, script.c_str());
    std::string out = Tcl_GetStringResult(interp);
    return r == TCL_OK ? out : "ERROR: " + out;
}

TEST_F(TkPhoto, PhotoFormatsReadAndWrite)
{
    ASSERT_EQ(ImvaraTcl_registerPhotoFormats(interp), 0);
    EXPECT_EQ(ImvaraTcl_registerPhotoFormats(interp), 0); /* once per thread */
    char tmpl[] = "/tmp/imvara-tkformats-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    /* A 40 x 20 picture as PNG (our encoder) and lossy WebP (cwebp). */
    ImvaraBitmap *src = ImvaraBitmap_createRGB();
    ImvaraBitmap_resize(src, 40, 20);
    // Buffer and pitch are only handed out while the bitmap is locked; unlocked, the getters
    // answer null and 0.
    ImvaraBitmap_lock(src);
    uint8_t *px = (uint8_t *)ImvaraBitmap_getBuffer(src);
    for (int y = 0; y < 20; y++) {
        // A row is 40 pixels of 3 bytes, so x counts 120 bytes. The sums pass 255 and wrap: the
        // last byte is 119 * 2 + 19 * 5 = 333, stored as 77.
        for (int x = 0; x < 120; x++) {
            px[y * ImvaraBitmap_getPitch(src) + x] = (uint8_t)(x * 2 + y * 5);
        }
    }
    ImvaraBitmap_unlock(src);
    FILE *f = fopen((dir + "/a.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Jstream *s = Jstream_createFile(f, 1);
    ASSERT_EQ(ImvaraPng_encode(src, s, nullptr), 0);
    Jstream_release(s);
    fclose(f);
    ImvaraBitmap_release(src);
    // The shell commands need cwebp and dwebp on the path. They leave the lossy WebP, its
    // reference decoding as PPM, and a text file that no image reader should accept.
    std::string cmd = "cd '" + dir + "' && cwebp -quiet -q 80 a.png -o a.webp && " +
                      "dwebp -quiet -nofancy a.webp -ppm -o ref.ppm && echo text > t.txt";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The scripts below run at global level in this interpreter and find the directory as $dir.
    Tcl_SetVar(interp, "dir", dir.c_str(), 0);

    /* WebP through "imvara" and "imvara:webp" equals dwebp -nofancy. */
    FILE *ref = fopen((dir + "/ref.ppm").c_str(), "rb");
    ASSERT_NE(ref, nullptr);
    std::vector<uint8_t> want(40 * 20 * 3);
    int w = 0, h = 0;
    ASSERT_EQ(fscanf(ref, "P6 %d %d 255", &w, &h), 2);
    // One white-space byte separates the PPM header from the pixels. It is read by itself because
    // a space in the fscanf pattern would also swallow leading pixel bytes that look like white
    // space.
    fgetc(ref);
    ASSERT_EQ(fread(want.data(), 1, want.size(), ref), want.size());
    fclose(ref);
    for (const char *opt : {"", "-format imvara:webp"}) {
        SCOPED_TRACE(opt);
        ASSERT_EQ(eval(interp, std::string("image create photo w1 -file $dir/a.webp ") + opt), "w1");
        Tk_PhotoHandle p = ImvaraTcl_tkStubs(interp)->tk_FindPhoto(interp, "w1");
        Tk_PhotoImageBlock b;
        ImvaraTcl_tkStubs(interp)->tk_PhotoGetImage(p, &b);
        ASSERT_EQ(b.width, 40);
        int bad = 0;
        for (int y = 0; y < 20; y++) {
            for (int x = 0; x < 40; x++) {
                for (int c = 0; c < 3; c++) {
                    // The photo's pixel is found through its pitch, pixel size and offsets, while
                    // the reference is packed RGB with 40 * 3 bytes a row.
                    bad +=
                        b.pixelPtr[y * b.pitch + x * b.pixelSize + b.offset[c]] != want[(y * 40 + x) * 3 + c];
                }
            }
        }
        EXPECT_EQ(bad, 0);
        eval(interp, "image delete w1");
    }
    // The rows run in order and build on each other: b1 from the first row is read, written and
    // compared until the end, and o.png is written anew before b4 reads it. "@25c" picks byte 25
    // of a PNG, the colour type: 8 bytes of signature, 8 of chunk length and name, then width,
    // height and bit depth in 9.
    struct {
        const char *script, *result;
    } cases[] = {
        {"image create photo b1 -data [binary encode base64 [readfile $dir/a.png]]; image width b1", "40"},
        {"image create photo b2 -file $dir/a.png -format imvara:png; image height b2", "20"},
        {"image create photo -file $dir/a.png -format imvara:nosuch", "ERROR: unsupported imvara format"},
        {"b1 read $dir/a.png -format {imvara -nosuch 1}", "ERROR: bad decode option \"-nosuch\""},
        {"b1 read $dir/t.txt", "ERROR: couldn't recognize data in image file \""},
        {"image width b1", "40"}, /* unchanged by the failed reads */
        {"b1 write $dir/out.png -format png; binary encode hex [readfile $dir/out.png 8]",
         "89504e470d0a1a0a"},
        {"string range [b1 data -format png] 1 3", "PNG"},
        /* an opaque photo is written without alpha, a translucent one with it (IHDR colour type) */
        {"b1 write $dir/o.png -format imvara:png; binary scan [readfile $dir/o.png] @25c t; set t", "2"},
        {"image create photo b3 -file $dir/o.png -format imvara:png; expr {[b3 data] eq [b1 data]}", "1"},
        {"b3 transparency set 3 4 1; b3 write $dir/o.png -format imvara:png; "
         "binary scan [readfile $dir/o.png] @25c t; set t",
         "6"},
        {"image create photo b4 -file $dir/o.png -format imvara:png; list [b4 transparency get 3 4] "
         "[b4 transparency get 2 4] [expr {[b4 get 7 7] eq [b1 get 7 7]}]",
         "1 0 1"},
        {"b1 write $dir/out.bmp -format imvara:bmp; readfile $dir/out.bmp 2", "BM"},
        {"b1 write $dir/out.jpg -format imvara:jpeg; binary encode hex [readfile $dir/out.jpg 3]", "ffd8ff"},
        {"b1 write $dir/out.bmp -format imvara", "ERROR: error writing \""},
        {"b1 data -format imvara:gif", "ERROR: error encoding image"},
        /* Tk's own GIF writer stays, and our reader takes "imvara:gif" */
        {"image create photo g0 -width 4 -height 3; g0 put red -to 0 0 4 3; g0 write $dir/t.gif -format gif; "
         "image create photo g1 -file $dir/t.gif -format imvara:gif; list [image width g1] [g1 get 1 1]",
         "4 {255 0 0}"},
    };
    // The helper used by the scripts answers the whole file, or its first n bytes when n is 0 or
    // more. It reads in binary so that signatures compare byte for byte.
    eval(interp, "proc readfile {path {n -1}} {set f [open $path rb]; set d [read $f]; close $f; "
                 "if {$n >= 0} {set d [string range $d 0 [expr {$n - 1}]]}; return $d}");
    for (auto &c : cases) {
        std::string got = eval(interp, c.script);
        // An expected text that ends in a quotation mark is only the start of the message, since
        // the temporary path follows it. It is compared as a prefix, the others in full.
        if (std::string(c.result).back() == '"') {
            EXPECT_EQ(got.substr(0, strlen(c.result)), c.result) << c.script;
        } else {
            EXPECT_EQ(got, c.result) << c.script;
        }
    }
    // pngcheck judges the file that the "b1 write $dir/out.png" row left behind, so the directory
    // is removed only after this.
    EXPECT_EQ(system(("pngcheck -q '" + dir + "/out.png' > /dev/null").c_str()), 0);
    eval(interp, "image delete b1 b2 b3 b4 g0 g1");
    system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(TkPhoto, FormatsInASecondThread)
{
    /* Tk keeps photo formats per thread: a second thread with its own Tk
     * interpreter registers them again and reads through them. */
    ImvaraBitmap *src = ImvaraBitmap_createRGB();
    ImvaraBitmap_resize(src, 6, 4);
    char path[] = "/tmp/imvara-tkthread-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    FILE *f = fopen(path, "wb");
    Jstream *s = Jstream_createFile(f, 1);
    ASSERT_EQ(ImvaraBmp_encode(src, s), 0);
    Jstream_release(s);
    fclose(f);
    ImvaraBitmap_release(src);
    std::string result;
    // The thread makes no test assertions. It leaves its outcome or the reason of a failure in
    // result, which the main thread reads after the join.
    std::thread t([&] {
        Tcl_Interp *second = Tcl_CreateInterp();
        if (Tcl_Init(second) != TCL_OK || Tcl_Eval(second, "package require Tk; wm withdraw .") != TCL_OK) {
            result = std::string("no Tk: ") + Tcl_GetStringResult(second);
        } else if (ImvaraTcl_registerPhotoFormats(second) != 0) {
            result = "not registered";
        } else {
            Tcl_SetVar(second, "path", path, 0);
            // The width is copied into result before "destroy ." runs and overwrites the
            // interpreter's own result.
            result = eval(second, "image create photo t1 -file $path -format imvara:bmp; image width t1");
            Tcl_Eval(second, "destroy .");
        }
        Tcl_DeleteInterp(second);
        // Tcl's data for this thread is freed last, after its interpreter is gone; no Tcl call may
        // follow in this thread.
        Tcl_FinalizeThread();
    });
    // The file may only be removed after the join, because the second thread reads it.
    t.join();
    unlink(path);
    EXPECT_EQ(result, "6");
}

} // namespace
