# format_cases.tcl -- the pretty-printer's table of token-sensitive cases,
# shared by check_tclsee_format.tcl (the exact layout) and
# check_tclsee_jslibraries.sh (acorn's tokens and node --check on the same
# inputs). Each row is {code expected reason}; every input is a valid script
# and every expected output scans to the same tokens as its input.
set formatCases {
    {x=1.7976931348623157e+308;y=5e-324} "x = 1.7976931348623157e+308;\ny = 5e-324"
        {an exponent's sign is part of the number}
    {a=0x1F+0o17+0b101+10n+1_000_000+.5e-3+1E5} {a = 0x1F + 0o17 + 0b101 + 10n + 1_000_000 + .5e-3 + 1E5}
        {prefixed, bigint, separated and dot-led numbers stay whole}
    {r=/[-/]?x/g.test(s)} {r = /[-/]?x/g.test(s)}
        {a '/' inside a class does not end the regular expression}
    {f(/a\/b[/]c/i,/=/)} {f(/a\/b[/]c/i, /=/)}
        {regular expressions after '(' and ',', flags kept, one starting with '='}
    {function f(y){return/x/.test(y)}} "function f(y) \{\n    return /x/.test(y)\n\}"
        {a regular expression after return}
    {x=typeof/re/} {x = typeof /re/}
        {a regular expression after typeof}
    {g=b=>/x/.test(b)} {g = b =>/x/.test(b)}
        {a regular expression after an arrow}
    {x=(a+b)/2/c} {x = (a + b) / 2 / c}
        {a division after ')' and after a number}
    {x=a[0]/2} {x = a[0] / 2}
        {a division after ']'}
    {a++ /b/ c} {a++ / b / c}
        {after a postfix increment '/' divides}
    {if(x)/re/.test(y)} {if (x)/re/.test(y)}
        {after the head of an if a '/' starts a regular expression}
    {x={}/2} "x = \{\n\}\n/ 2"
        {after an object literal '/' divides}
    {x=y.return/2/z} {x = y.return / 2 / z}
        {a keyword used as a property name is a value}
    {s=`a${b+`c${d}`}e${{x:1}.x}`} {s = `a${b+`c${d}`}e${{x:1}.x}`}
        {a template with nested templates and braces is copied whole}
    {function f(){return `a
 b`}} {function f() {
    return `a
 b`
}}
        {a template's lines are not indented}
    {s="say \"hi\"";t='it\'s';u='\\';v=1} "s = \"say \\\"hi\\\"\";\nt = 'it\\'s';\nu = '\\\\';\nv = 1"
        {escaped quotes and an escaped backslash before the closing quote}
    {x="/*";y="*/";z=1/* a // b */} "x = \"/*\";\ny = \"*/\";\nz = 1/* a // b */"
        {comment marks inside strings, a line-comment mark inside a comment}
    {// not the end */ x
c=1} "// not the end */ x\nc = 1"
        {a line comment holding */}
    {let ñ=1;const π=ñ*2;café.ü=π} "let ñ = 1;\nconst π = ñ * 2;\ncafé.ü = π"
        {Unicode identifiers, kept apart from the word before them}
    {x=a?.b??c?.[d];y=a?.5:1} "x = a?.b ?? c?.\[d\];\ny = a ? .5 : 1"
        {optional chaining stays whole; '?.' before a digit is a conditional}
    {x=y- -z;w=v+ +u;t=s- --r} "x = y -  - z;\nw = v +  + u;\nt = s - -- r"
        {signs that must not join the operator before them}
    {while(n-->0)m++} {while (n-- > 0)m++}
        {a decrement before '>' must not read as -->}
    {x=1 .toString()+1..toString()+1.5.toFixed()} {x = 1 .toString() + 1..toString() + 1.5.toFixed()}
        {a space keeps an integer apart from the '.' after it}
    {x=a^=b;y=a ** -b;y**=2} "x = a ^= b;\ny = a **  - b;\ny **= 2"
        {compound assignments stay whole}
    {class A{#p=1;m(){return #p in this}}} {class A {
    #p = 1;
    m() {
        return #p in this
    }
}}
        {private names}
    {#!/usr/bin/env node
x=1} "#!/usr/bin/env node\nx = 1"
        {a hashbang line is a comment}
    {x=1 <!-- old comment
y=2
--> also a comment
z=3} "x = 1<!-- old comment\ny = 2\n--> also a comment\nz = 3"
        {HTML-like comments}
    {a=b
++c} "a = b\n++ c"
        {a line end before ++ stays}
}

# Blocks nested past 64 levels keep the indentation of level 64: four bytes
# per level on every line inside made the output quadratic in the input
# (100 KB of '{' asked for 20 GB).
apply {{} {
    set depth 70
    set lines {}
    for {set i 0} {$i < $depth} {incr i} {
        lappend lines "[string repeat {    } [expr {min($i, 64)}]]\{"
    }
    lappend lines "[string repeat {    } 64]x"
    for {set i [expr {$depth - 1}]} {$i >= 0} {incr i -1} {
        lappend lines "[string repeat {    } [expr {min($i, 64)}]]\}"
    }
    lappend ::formatCases "[string repeat \{ $depth]x[string repeat \} $depth]" [join $lines \n] \
        {indentation stops growing at 64 levels}
}}
