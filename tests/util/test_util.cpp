/*
 * Checks the helpers that build an argument list and those that rewrite paths. Text is split into
 * words, environment words go ahead of the command line's, and response files named with @ are
 * expanded in place; the outcome is compared as a whole word list. Expected failures are caught as
 * RunExit and compared by message. The response file cases share a fixture whose temporary
 * directory holds the files and whose removed_ list gathers names over the calls of one test.
 */
#include "util/util.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/link_fixture.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

using Words = std::vector<std::string>;

Words split(const std::string& text) {
    Words table;
    size_t n = split_arguments(text, table, 0);
    table.resize(n);
    return table;
}

TEST(SplitArguments, QuotingRules) {
    // An empty pair of quotes is still a word, and a quote in the middle of a word ends it and
    // starts another. A quote that is not closed stays in its word, which then runs to the end of
    // the text, blanks and line feed included.
    struct Case {
        const char* text;
        Words words;
    } cases[] = {
        {"-o out \"a b.o\"", {"-o", "out", "a b.o"}},
        {"\"\"", {""}},
        {"abc\"def\"", {"abc", "def"}},
        {"  \t\n", {}},
        {"x \"open quote\n", {"x", "\"open quote\n"}},
        {"a\vb", {"a\vb"}},  // only blank, tab and line feed end an unquoted word
        {"\"a\"\"b\"", {"a", "b"}},
        {"one\ttwo\nthree", {"one", "two", "three"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text), c.words) << "text: " << c.text;
}

TEST(SplitArguments, ContinuesFromTheGivenIndexAndStopsAtTheTableLimit) {
    Words table;
    size_t n = split_arguments("a b", table, 0);
    // The result is the index after the last word, not the number added: the first call returns 2,
    // so c goes to index 2 and this call returns 3.
    n = split_arguments("c", table, n);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(table[2], "c");

    std::string many;
    // Two characters a word fill the table exactly, and the blank at the end must not count as one
    // more word. A single further word then has to end in RunExit.
    for (size_t i = 0; i < ARGUMENT_TABLE_SIZE; ++i) many += "w ";
    Words full;
    EXPECT_EQ(split_arguments(many, full, 0), ARGUMENT_TABLE_SIZE);
    try {
        split_arguments(many + "extra", full, 0);
        FAIL() << "overflow not detected";
    } catch (const RunExit& e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.message, "argument table overflow\n");
    }
}

TEST(EnvironmentArguments, GoAfterTheProgramNameAheadOfTheCommandLine) {
    EXPECT_EQ(insert_environment_arguments("-R -o x", {"lodex", "a.o"}), (Words{"lodex", "-R", "-o", "x", "a.o"}));
    EXPECT_EQ(insert_environment_arguments("   ", {"lodex", "a.o"}), (Words{"lodex", "a.o"}));
}

class ResponseFiles : public ::testing::Test {
protected:
    Words expand(Words args) { return expand_response_files(std::move(args), removed_); }
    testing::TempDir dir_;
    Words removed_;
};

TEST_F(ResponseFiles, ExpandInPlaceRecursivelyAndSplitEveryLine) {
    std::string inner = dir_.write("inner.rsp", "-d x=1\n");
    // The carriage return before the line feed must not stay on the inner file's name, or that
    // file would not be found.
    std::string outer = dir_.write("outer.rsp", "-o out \"my file.o\"\n@" + inner + "\r\nlast.o");
    EXPECT_EQ(expand({"lodex", "first.o", "@" + outer, "after.o"}),
              (Words{"lodex", "first.o", "-o", "out", "my file.o", "-d", "x=1", "last.o", "after.o"}));
    EXPECT_TRUE(removed_.empty());
}

TEST_F(ResponseFiles, AloneTakesTheNextWordAndDashMarksForRemoval) {
    std::string f = dir_.write("r.rsp", "a.o");
    EXPECT_EQ(expand({"lodex", "@", f, "b.o"}), (Words{"lodex", "a.o", "b.o"}));
    EXPECT_EQ(expand({"lodex", "@-" + f}), (Words{"lodex", "a.o"}));
    EXPECT_EQ(expand({"lodex", "@-", f}), (Words{"lodex", "a.o"}));
    // The plain @ call adds no name; the two @- calls add one each, and the same name may stand
    // twice.
    EXPECT_EQ(removed_, (Words{f, f}));
}

TEST_F(ResponseFiles, EveryDashFileIsKeptForRemovalBeyondTen) {
    Words args{"lodex"};
    for (int i = 0; i < 12; ++i) {
        std::string n = std::to_string(i);
        args.push_back(std::string("@-").append(dir_.write(std::string("r").append(n), std::string("w").append(n))));
    }
    Words words = expand(args);
    EXPECT_EQ(words.size(), 13u);
    EXPECT_EQ(removed_.size(), 12u);
}

TEST_F(ResponseFiles, LinesOfAnyLengthKeepTheirWordsWhole) {
    std::string word(30000, 'x');
    std::string f = dir_.write("long.rsp", "a " + word + " b\n");
    EXPECT_EQ(expand({"lodex", "@" + f}), (Words{"lodex", "a", word, "b"}));
}

TEST_F(ResponseFiles, FailuresEndTheRunWithStatusOne) {
    std::string self = dir_.file("self.rsp");
    // A file that includes itself must hold its own path, so the path is formed before the file is
    // written. The pair a and b does the same with one file in between, and the message names a,
    // the file met for the second time.
    dir_.write("self.rsp", "x.o @" + self);
    const std::string missing = dir_.file("missing");
    std::string a = dir_.file("a.rsp"), b = dir_.file("b.rsp");
    dir_.write("a.rsp", "@" + b);
    dir_.write("b.rsp", "@" + a);
    struct Case {
        Words args;
        std::string message;
    } cases[] = {
        {{"lodex", "@" + missing}, "can't open file " + missing + "\n"},
        {{"lodex", "@"}, "can't open file \n"},
        {{"lodex", "@-"}, "can't open file \n"},
        {{"lodex", "@" + dir_.path()}, "can't open file " + dir_.path() + "\n"},  // a directory
        {{"lodex", "@" + self}, "response file " + self + " includes itself\n"},
        {{"lodex", "@" + a}, "response file " + a + " includes itself\n"},
    };
    for (const auto& c : cases) {
        try {
            expand(c.args);
            ADD_FAILURE() << "no failure for " << c.args.back();
        } catch (const RunExit& e) {
            EXPECT_EQ(e.status, 1);
            EXPECT_EQ(e.message, c.message);
        }
    }
}

TEST_F(ResponseFiles, ADirectoryIsNeverQueuedForRemoval) {
    EXPECT_THROW(expand({"lodex", "@-" + dir_.path()}), RunExit);
    EXPECT_TRUE(removed_.empty());
}

TEST_F(ResponseFiles, ALoneAtEndingAFileTakesTheWordAfterTheFile) {
    std::string inner = dir_.write("inner.rsp", "a.o\n@");
    std::string f = dir_.write("f.rsp", "b.o");
    // The @ is the last word of inner.rsp, so it takes f from the list outside; c.o is left an
    // ordinary word.
    EXPECT_EQ(expand({"lodex", "@" + inner, f, "c.o"}), (Words{"lodex", "a.o", "b.o", "c.o"}));
    // The file it ended still counts as the new file's ancestor.
    std::string ends = dir_.write("ends.rsp", "@");
    try {
        expand({"lodex", "@" + ends, ends});
        FAIL() << "a cycle through a lone @";
    } catch (const RunExit& e) {
        EXPECT_EQ(e.message, "response file " + ends + " includes itself\n");
    }
}

TEST_F(ResponseFiles, AChainThousandsDeepEndsInItsLastWords) {
    constexpr int kDepth = 3000;
    std::string next = dir_.write("r" + std::to_string(kDepth) + ".rsp", "last.o");
    // Files are written from the last to the first because each one names the next. r0 is reached
    // by a plain @ and r1 to r3000 by @-, which gives 3000 names for removal. The words are the
    // program name, 0.o to 2999.o, last.o and after.o, 3003 in all.
    for (int i = kDepth - 1; i >= 0; --i)
        next = dir_.write("r" + std::to_string(i) + ".rsp", std::to_string(i) + ".o @-" + next);
    Words words = expand({"lodex", "@" + next, "after.o"});
    ASSERT_EQ(words.size(), static_cast<size_t>(kDepth) + 3);
    EXPECT_EQ(words[1], "0.o");
    EXPECT_EQ(words[kDepth], std::to_string(kDepth - 1) + ".o");
    EXPECT_EQ(words[kDepth + 1], "last.o");
    EXPECT_EQ(words.back(), "after.o");
    EXPECT_EQ(removed_.size(), static_cast<size_t>(kDepth)) << "every @- file of the chain";
}

TEST_F(ResponseFiles, TheSameFileTwiceSideBySideIsNoCycle) {
    std::string f = dir_.write("twice.rsp", "x.o");
    // A name makes a cycle while its file is still being expanded; here the first use has ended
    // before the second begins.
    EXPECT_EQ(expand({"lodex", "@" + f, "@" + f}), (Words{"lodex", "x.o", "x.o"}));
}

TEST(Paths, NormalizeAndClassifyInBothStyles) {
    // Posix style turns both separators into a slash and Windows style into a backslash, and a
    // separator at the end is dropped. A path is explicit when it starts with a separator, a drive
    // letter and colon, or one or two dots before a separator; a separator further on, as in x/y,
    // does not make it so.
    struct Case {
        const char* path;
        PathStyle style;
        const char* normalized;
        bool explicit_path;
    } cases[] = {
        {"a/b/", PathStyle::Windows, "a\\b", false},
        {"c:\\lib\\", PathStyle::Windows, "c:\\lib", true},
        {"\\x", PathStyle::Windows, "\\x", true},
        {"c:x", PathStyle::Windows, "c:x", true},
        {"..\\x", PathStyle::Windows, "..\\x", true},
        {".\\x", PathStyle::Windows, ".\\x", true},
        {"./x", PathStyle::Windows, ".\\x", true},
        {"x\\y", PathStyle::Windows, "x\\y", false},
        {"x", PathStyle::Windows, "x", false},
        {"a/b/", PathStyle::Posix, "a/b", false},
        {"a\\b\\", PathStyle::Posix, "a/b", false},
        {"/usr/lib", PathStyle::Posix, "/usr/lib", true},
        {"\\x", PathStyle::Posix, "/x", true},
        {"./x", PathStyle::Posix, "./x", true},
        {"../x", PathStyle::Posix, "../x", true},
        {"..\\x", PathStyle::Posix, "../x", true},
        {"c:x", PathStyle::Posix, "c:x", true},
        {"x/y", PathStyle::Posix, "x/y", false},
        {"x", PathStyle::Posix, "x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_path(c.path, c.style), c.normalized) << c.path;
        EXPECT_EQ(is_explicit_path(c.path, c.style), c.explicit_path) << c.path;
    }
}

TEST(Paths, ReplaceExtension) {
    EXPECT_EQ(replace_extension("main", ".o"), "main.o");
    // The last dot of the last path component starts the extension: a.b.c becomes a.b.o, while the
    // dot in build.d belongs to a directory and stays.
    EXPECT_EQ(replace_extension("a.b.c", ".o"), "a.b.o");
    EXPECT_EQ(replace_extension("", ".o"), ".o");
    EXPECT_EQ(replace_extension("build.d/app", ".vec"), "build.d/app.vec");
    EXPECT_EQ(replace_extension("build.d\\app", ".vec"), "build.d\\app.vec");
    EXPECT_EQ(replace_extension("build.d/app.out", ".vec"), "build.d/app.vec");
    std::string long_name(5000, 'n');
    EXPECT_EQ(replace_extension(long_name + ".c", ".o"), long_name + ".o");
}

}  // namespace
}  // namespace lodex
