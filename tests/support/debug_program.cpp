#include "support/debug_program.h"

namespace lodex::testing {

// main.c: file-level structure and union, a function with a block, locals,
// registers, a function-level structure with a "."-digit tag and a bit
// field, a static inside the function, an unknown keyword, a file-local
// function, and statics and a global in bss.
const char* const kDebugMainObject =
    "XL\n"
    "H 2 areas 3 global symbols\n"
    "M main\n"
    "A text size 1C flags 0\n"
    "S main Def0000\n"
    "S __start Def0000\n"
    "S counters Def0016\n"
    "d.file /src/app/main.c\n"
    "d.struct 4 point\n"
    "d.field 0 x i\n"
    "d.field 2 y i\n"
    "d.union 2 word\n"
    "d.field 0 w I\n"
    "d.field 0 b A[2:2]C\n"
    "d.func e main 0 fi\n"
    "d.line FFFFFFFF 0\n"
    "d.line C 0\n"
    "d.stack 6\n"
    "d.struct 6 .1\n"
    "d.field 0 p S[point]\n"
    "d.field 4 flags F[3:5]\n"
    "d.sym l count FFFFFFFE i\n"
    "d.sym l buf FFFFFFF0 A[10:5]c\n"
    "d.sym l pt FFFFFFE8 S[.1]\n"
    "d.sym r p C pS[point]\n"
    "d.sym r big 8 l\n"
    "d.sym r ch E c\n"
    "d.sym s count 18 kI\n"
    "d.line D 4\n"
    "d.line FFFFFFFE 0\n"
    "d.line 10 8\n"
    "d.line 11 A\n"
    "d.line 0 E\n"
    "d.frob not a keyword\n"
    "d.func s helper 10 fV\n"
    "d.line FFFFFFFF 10\n"
    "d.line 14 10\n"
    "d.line 15 12\n"
    "d.line 0 14\n"
    "A bss size 6 flags 20\n"
    "d.sym s total 0 L\n"
    "d.sym e counter 2 S\n"
    "d.sym e ratio 4 D\n"
    "T 00 00 31 40 00 0A 03 43 03 43 03 43 03 43 30 41\n"
    "R 00 00 00 00\n"
    "T 0E 00 03 43 30 41 03 43 03 43 30 41 03 43 03 43\n"
    "R 00 00 00 00\n";

// io.c and utilities_for_long_names_123.c (another directory), then
// main.c again: a long function name, a reference to a structure of a file
// not written yet and one to a structure written in an earlier file, code
// outside any function, many derivations, arrays and qualifiers.
const char* const kDebugIoObject =
    "DL\n"
    "H 1 areas 1 global symbols\n"
    "M io\n"
    "A text size 12 flags 0\n"
    "S io_put_char Def0000\n"
    "d.file /src/app/io.c\n"
    "d.func e io_put_char 0 fV\n"
    "d.line 4294967295 0\n"
    "d.line 30 0\n"
    "d.sym r c 15 C\n"
    "d.line 31 2\n"
    "d.line 0 6\n"
    "d.sym s count 6 i\n"
    "d.sym s head 8 pS[node]\n"
    "d.file /src/lib/utilities_for_long_names_123.c\n"
    "d.struct 2 node\n"
    "d.field 0 next pS[node]\n"
    "d.func e ? 6 V\n"
    "d.line 40 6\n"
    "d.line 41 8\n"
    "d.line 0 10\n"
    "d.sym e origin 10 S[point]\n"
    "d.sym e table 0 A[4:2]kc\n"
    "d.sym e grid 0 A[24:2:3:2]s\n"
    "d.sym e cube 0 A[32:1:2:1:2:2]X\n"
    "d.sym e handlers 0 pfpkC\n"
    "d.sym e deep 0 ppppppC\n"
    "d.sym e flag 0 kl\n"
    "d.file /src/app/main.c\n"
    "d.sym s count 2 i\n"
    "T 0 0 3 67 3 67 3 67 48 65 3 67 48 65\n"
    "R 0 0 0 0\n";

LinkResult link_debug_program(const TempDir& dir, const std::vector<std::string>& options, const std::string& base) {
    std::vector<std::string> args{"-R", "-btext:0x4400.0xFFDF", "-o", base.empty() ? dir.file("out") : base};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir.write("main.o", kDebugMainObject));
    args.push_back(dir.write("io.o", kDebugIoObject));
    LinkEnvironment env;
    env.source_date_epoch = "1700000000";
    return run_link_in_process(args, env);
}

}  // namespace lodex::testing
