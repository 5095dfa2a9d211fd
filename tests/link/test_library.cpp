// Libraries: the archive format, the index, the pulling of needed modules,
// the extract file, the library search and the classification of inputs.
#include "link/library.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "link/link.h"
#include "support/archive_text.h"
#include "support/link_fixture.h"
#include "support/working_directory.h"
#include "util/format.h"
#include "util/run_exit.h"

namespace lodex {
namespace {

using testing::LinkResult;
using testing::read_file;
using testing::run_link_in_process;
using testing::TempDir;
using testing::WorkingDirectory;
using testing::archive;

using testing::contains;

// An object module with one text section of two bytes per definition, its
// definitions at successive offsets, then its references.
std::string object_text(const std::string& name, const std::vector<std::string>& defines,
                        const std::vector<std::string>& references = {}) {
    // Each definition takes two bytes of text, and the size is printed in hexadecimal: two
    // definitions give size 4 and the offsets 0000 and 0002.
    std::string text = strprintf("XL\nH 1 areas %zu global symbols\nM %s\nA text size %zX flags 0\n",
                                 defines.size() + references.size(), name.c_str(), 2 * defines.size());
    for (size_t i = 0; i < defines.size(); ++i) text += strprintf("S %s Def%04zX\n", defines[i].c_str(), 2 * i);
    for (const std::string& r : references) text += "S " + r + " Ref0000\n";
    return text;
}

// Lists the pulled modules in the order they were indexed, which need not be the order they were
// pulled in.
std::vector<std::string> pulled_names(const Link& lk) {
    std::vector<std::string> names;
    for (const LibraryModule* m : lk.libraries.modules)
        if (m->pulled) names.push_back(m->name);
    return names;
}

// In-process indexing on a fresh link.
class LibraryIndex : public ::testing::Test {
protected:
    // index and scan take the text of a whole library or object file, so these tests need no files
    // on disk.
    void index(const std::string& library) { index_library(lk_, std::make_shared<const std::string>(library)); }
    void scan(const std::string& object) { scan_object(lk_, std::make_shared<const std::string>(object)); }
    std::string extract() {
        std::string out;
        write_extract(lk_, out);
        return out;
    }

    std::ostringstream out_, err_;
    Link lk_{out_, err_};
};

TEST_F(LibraryIndex, ModulesKeepFileOrderNamesReferencesAndTheirStart) {
    std::string first = object_text("first", {"f1", "f2"}, {"ext1"});
    std::string second = object_text("second", {"s1"}, {"ext2", "ext3"});
    index(archive({first, second}));
    ASSERT_EQ(lk_.libraries.modules.size(), 2u);
    const LibraryModule& m = *lk_.libraries.modules[1];
    EXPECT_EQ(m.name, "second");
    // The symbol records of a module are split: definitions enter the index, references stay with
    // the module, in file order.
    ASSERT_EQ(m.references.size(), 2u);
    EXPECT_EQ(m.references[0]->name, "ext2");
    EXPECT_EQ(m.references[1]->name, "ext3");
    // The module's lines begin right after its ".start" line.
    EXPECT_EQ(m.library.substr(m.start_offset, second.size()), second);
    EXPECT_EQ(index_find(lk_, "f2")->owner, lk_.libraries.modules[0]);
    EXPECT_EQ(index_find(lk_, "s1")->owner, &m);
    EXPECT_EQ(index_find(lk_, "ext1"), nullptr);  // a reference is no definition
    EXPECT_EQ(err_.str(), "");
}

TEST_F(LibraryIndex, PullingIsTransitiveAcrossLibrariesAndTheExtractFollowsIndexingOrder) {
    // A needs b from the later library, and B needs c from the earlier one, so a single pass
    // through the libraries in order would miss C. Nothing asks for u, so the undefined name that
    // U refers to never matters.
    std::string a = object_text("A", {"a"}, {"b"});
    std::string unused = object_text("U", {"u"}, {"nothing_defines_this"});
    std::string c = object_text("C", {"c"});
    std::string b = object_text("B", {"b"}, {"c"});  // in the later library, needing the earlier one again
    index(archive({a, unused, c}));
    index(archive({b}));
    scan(object_text("main", {"main"}, {"a"}));
    pull_modules(lk_, lk_.libraries.object_references);
    // The modules are reached as A, B, C, yet both lists follow the indexing order: A, C, then B
    // from the second library.
    EXPECT_EQ(pulled_names(lk_), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(extract(), a + c + b);
}

TEST_F(LibraryIndex, TheFirstDefinitionInInputOrderOwnsAName) {
    struct Case {
        const char* what;
        std::vector<std::string> order;  // "lib1", "lib2" (libraries) or "obj" (an object defining x)
        std::vector<std::string> pulled;
    };
    const Case cases[] = {
        {"two libraries: the earlier supplies x", {"lib1", "lib2"}, {"X1"}},
        {"reversed", {"lib2", "lib1"}, {"X2"}},
        {"an object's definition is never replaced from a later library", {"obj", "lib1"}, {}},
        {"an earlier library still owns the name", {"lib1", "obj"}, {"X1"}},
    };
    for (const Case& c : cases) {
        // Index and pulled marks live in the Link, so each case needs a new one.
        std::ostringstream out, err;
        Link lk(out, err);
        for (const std::string& input : c.order) {
            if (input == "obj")
                scan_object(lk, std::make_shared<const std::string>(object_text("other", {"x"})));
            else
                index_library(lk, std::make_shared<const std::string>(
                                      archive({object_text(input == "lib1" ? "X1" : "X2", {"x"})})));
        }
        // Scanned last, so only the order of the definitions varies between the cases. The second
        // reference has no definition and must be passed over without harm.
        scan_object(lk, std::make_shared<const std::string>(object_text("main", {}, {"x", "undefined_anywhere"})));
        pull_modules(lk, lk.libraries.object_references);
        // In the object-first case nothing is pulled: x already belongs to the object, so the
        // library's module is not needed.
        EXPECT_EQ(pulled_names(lk), c.pulled) << c.what;
    }
}

// Carries the link through the single void pointer that a pthread start function takes.
struct ChainRun {
    Link* lk;
};

void* pull_on_small_stack(void* arg) {
    Link& lk = *static_cast<ChainRun*>(arg)->lk;
    pull_modules(lk, lk.libraries.object_references);
    return nullptr;
}

TEST_F(LibraryIndex, ALongChainOfModulesIsPulledWithoutDeepRecursion) {
    // Each module needs the next; on a 256 KiB stack a call per link of the
    // chain would not fit.
    constexpr int kChain = 20000;
    std::string library;
    // Module i defines f0, f1 and so on and refers to the next name; the last one refers to
    // nothing, which ends the chain.
    for (int i = 0; i < kChain; ++i) {
        std::vector<std::string> refs;
        if (i + 1 < kChain) refs.push_back(strprintf("f%d", i + 1));
        library += archive({object_text(strprintf("m%d", i), {strprintf("f%d", i)}, refs)});
    }
    index(library);
    scan(object_text("main", {}, {"f0"}));

    // Lives on this stack while the thread uses it, so the join below has to come before the test
    // returns.
    ChainRun run{&lk_};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Spread over 20000 modules, 256 KiB leaves about 13 bytes for each, far less than a call
    // frame. Recursion along the chain would overflow the stack.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, pull_on_small_stack, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);

    EXPECT_EQ(pulled_names(lk_).size(), static_cast<size_t>(kChain));
}

TEST_F(LibraryIndex, OnlyTheStartOfAnOverlongLineIsARecordButEveryPieceIsCopied) {
    // Makes the ".start" and ".end" lines long as well. The module then starts at offset 268: 7
    // characters for ".start ", 260 of filler and the line end.
    std::string filler(260, 'x');
    // The continuation pieces of these lines begin with ".end" and "S":
    // neither may end the module or enter the index.
    std::string comment1 = ";" + std::string(LIBRARY_PIECE - 1, 'c') + ".end of nothing\n";
    // The semicolon and the filler fill exactly one piece of LIBRARY_PIECE characters, so the next
    // piece begins with the "S" of what looks like a definition.
    std::string comment2 = ";" + std::string(LIBRARY_PIECE - 1, 'c') + "S hidden Def0000\n";
    std::string module = object_text("long", {"visible"}) + comment1 + comment2 + "T 00 00\n";
    std::string library = ".start " + filler + "\n" + module + ".end " + filler + "\n" +
                          archive({object_text("next", {"other"})});
    index(library);
    ASSERT_EQ(lk_.libraries.modules.size(), 2u) << err_.str();
    EXPECT_EQ(lk_.libraries.modules[0]->name, "long");
    EXPECT_EQ(index_find(lk_, "hidden"), nullptr);
    // The whole ".start" line lies before the module's offset.
    EXPECT_EQ(lk_.libraries.modules[0]->start_offset, 7 + filler.size() + 1);
    scan(object_text("main", {}, {"visible"}));
    pull_modules(lk_, lk_.libraries.object_references);
    // The records skip the continuation pieces, but the copy must hold both comment lines in full.
    EXPECT_EQ(extract(), module);
    EXPECT_EQ(err_.str(), "");
}

TEST_F(LibraryIndex, AnObjectsOverlongLinesHideNoSymbols) {
    // The same trap for an object file: the second piece looks like a reference to ghost, and must
    // not be taken for one.
    scan(object_text("main", {}, {"wanted"}) + ";" + std::string(LIBRARY_PIECE - 1, 'c') + "S ghost Ref0000\n");
    ASSERT_EQ(lk_.libraries.object_references.size(), 1u);
    EXPECT_EQ(lk_.libraries.object_references[0]->name, "wanted");
}

TEST(LibraryArchive, ObjectsThatWouldBreakTheArchiveAreRefused) {
    struct Case {
        std::string object;
        std::string problem;
    };
    // In the last case the M stands behind a blank. Only a record letter in the first column
    // counts, so the module is refused as having no M record.
    const Case cases[] = {
        {"H 0 areas 0 global symbols\nM m\n.end\n", "line 3 starts with \".end\", which would break the library apart"},
        {".start\nH 0 areas 0 global symbols\nM m\n", "line 1 starts with \".start\", which would break the library apart"},
        {"M m\n", "has no H record at the start of a line"},
        {"H 0 areas 0 global symbols\n M m\n", "has no M record at the start of a line"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        std::istringstream in(c.object);
        // The function returns the problem as text, and an empty string means success. On a
        // refusal not even the ".start" line is written, so the archive being built stays whole.
        EXPECT_EQ(write_library_module(out, in, "x.o"), c.problem) << c.object;
        EXPECT_EQ(out.str(), "");
    }
    // A last line without its line end gets one, so ".end" stands alone.
    std::ostringstream out;
    std::istringstream in("H 0 areas 0 global symbols\nM m");
    EXPECT_EQ(write_library_module(out, in, "x.o"), "");
    EXPECT_EQ(out.str(), ".start x.o\nH 0 areas 0 global symbols\nM m\n.end\n");
}

// process_inputs and the library search on files.
class LibraryFiles : public ::testing::Test {
protected:
    // The directory must be set before a Link is built from env_, and fresh_link() does that
    // later, for each run.
    LibraryFiles() { env_.tmpdir = tmp_.path(); }

    Link& fresh_link() {
        // The old link goes first, as its destructor removes its extract file; otherwise
        // files_in_tmp() would count leftovers. Clearing err_ leaves only the messages of the next
        // run.
        lk_.reset();
        err_.str("");
        lk_ = std::make_unique<Link>(out_, err_, env_);
        return *lk_;
    }
    // process_inputs on a fresh link over these inputs; a fatal end gives
    // its status, else 0.
    int process(const std::vector<std::string>& inputs) {
        Link& lk = fresh_link();
        for (const std::string& name : inputs) lk.inputs.push_back(InputFile{name, INPUT_NAMED});
        // A fatal error is thrown as RunExit. Errors that are only counted do not throw, so 0 does
        // not mean the run had no errors: tests also look at err_ or error_count.
        try {
            process_inputs(lk);
        } catch (const RunExit& e) {
            return e.status;
        }
        return 0;
    }
    std::vector<std::string> input_names() const {
        std::vector<std::string> names;
        // The extract has a name that differs from run to run, so a fixed word stands in for it in
        // comparisons.
        for (const InputFile& f : lk_->inputs) names.push_back(f.kind == INPUT_EXTRACT ? "<extract>" : f.name);
        return names;
    }
    size_t files_in_tmp() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(tmp_.path()),
                                                 std::filesystem::directory_iterator()));
    }

    // The link gets tmp_ for its temporary files and the tests write their inputs to dir_, so
    // whatever turns up in tmp_ was made by the link.
    TempDir dir_, tmp_;
    LinkEnvironment env_;
    std::ostringstream out_, err_;
    // Declared last and so destroyed first, while the streams and directories it uses still exist.
    std::unique_ptr<Link> lk_;
};

TEST_F(LibraryFiles, EveryLibraryMessageWithItsLocationAndNoExtractAfterIt) {
    std::string good = archive({object_text("good", {"g"})});
    std::string long_name(300, 'n');
    struct Case {
        std::string library;
        std::string messages;  // after "!E <path>(" ...; "%s" stands for the path
        int errors;
    };
    const Case cases[] = {
        {"XL\n", "!E %s(1): {linker} bad library file, module start expected\n", 1},
        {good + "\n", "!E %s(8): {linker} bad library file, module start expected\n", 1},
        {".start\nH 1 areas 0 global symbols\nM lost\nS a Def0000\n",
         "!E %s(4): {linker} bad library file, module end expected 'lost'\n", 1},
        {".start\nH 1 areas 0 global symbols\n",
         "!E %s(2): {linker} bad library file, module end expected (the module has no M line)\n", 1},
        {".start\nM headless\n.end\n", "!E %s(3): {linker} missing header\n", 1},
        {".start\nH 1 areas 0 global symbols\n.end\n", "!E %s(3): {linker} missing module\n", 1},
        {".start\nH 1 areas 0 global symbols\nM\n.end\n", "!E %s(3): {linker} incorrect module name format ''\n", 1},
        {".start\nH 1 areas 0 global symbols\nM " + long_name + "\n.end\n",
         "!E %s(2): {linker} incorrect module name format '" + long_name.substr(0, LIBRARY_PIECE - 2) + "'\n", 1},
        {".start\nH 1 areas 0 global symbols\nM",
         "!E %s(2): {linker} incorrect module name format ''\n"
         "!E %s(2): {linker} bad library file, module end expected ''\n",
         2},
    };
    for (const Case& c : cases) {
        std::string path = dir_.write("lib.a", c.library);
        std::string main = dir_.write("main.o", object_text("main", {}, {"g"}));
        // Format errors are counted, not fatal, so processing ends normally and the count is
        // checked below.
        EXPECT_EQ(process({main, path}), 0);
        std::string expected = c.messages;
        // The last case holds two messages, so every "%s" has to be replaced, not just the first.
        for (size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, path);
        EXPECT_EQ(err_.str(), expected) << c.library;
        EXPECT_EQ(lk_->diag.error_count, c.errors);
        // Only the main object is left: the library has been taken out of the inputs and no
        // extract put in its place.
        EXPECT_EQ(input_names(), std::vector<std::string>{main}) << "no extract after an error";
        EXPECT_EQ(files_in_tmp(), 0u);
    }
}

TEST_F(LibraryFiles, AnEmptyLibraryContributesNothingAndIsNoError) {
    std::string lib = dir_.write("empty.a", "");
    std::string main = dir_.write("main.o", object_text("main", {}, {"x"}));
    EXPECT_EQ(process({main, lib}), 0);
    EXPECT_EQ(err_.str(), "");
    // A library was named, so an extract is still made and added, with nothing in it.
    EXPECT_EQ(input_names(), (std::vector<std::string>{main, "<extract>"}));
    EXPECT_EQ(read_file(lk_->libraries.extract_name), "");
}

// The library file is read in large blocks and each pulled module again
// from its offset: the extract must be the modules' bytes exactly, whatever
// the line ends and wherever a block boundary falls.
TEST_F(LibraryFiles, PulledModulesAreCopiedByteForByteFromTheLibraryFile) {
    // One library layout. The lengths are chosen so that lines end just before, at and after the
    // piece size.
    struct Shape {
        const char* what;
        std::string line_end;
        size_t start_line_length;       // of the ".start" line, its line end excluded
        std::vector<size_t> comments;   // lengths of comment lines added to each module
        // The last shape has 300 modules with at least 1110 bytes of comments each, over 330000
        // bytes in all, so modules fall across the borders of the read blocks.
        int modules;
        int pull_every;                 // module i is needed when i % pull_every == 0
        bool last_line_end;             // after the final ".end"
    };
    const Shape shapes[] = {
        {"CRLF, no line end after the last .end", "\r\n", 6, {3}, 3, 2, false},
        {"lines around the piece size", "\n", 300, {LIBRARY_PIECE - 2, LIBRARY_PIECE - 1, LIBRARY_PIECE, 600}, 4, 1,
         true},
        {"CRLF lines around the piece size", "\r\n", 256, {LIBRARY_PIECE - 2, LIBRARY_PIECE - 1, LIBRARY_PIECE}, 4, 3,
         false},
        {"many read blocks", "\n", 10, {97, 1000, 13}, 300, 7, true},
    };
    for (const Shape& s : shapes) {
        std::string library, expected;
        std::vector<std::string> needed;
        for (int i = 0; i < s.modules; ++i) {
            std::string body = strprintf("XL%sH 1 areas 1 global symbols%sM m%d%sS f%d Def0000%s", s.line_end.c_str(),
                                         s.line_end.c_str(), i, s.line_end.c_str(), i, s.line_end.c_str());
            // The semicolon makes up for the 1 taken off, so the line has length + i % 5
            // characters. The varying part shifts the modules against the piece and block borders.
            for (size_t length : s.comments) body += ";" + std::string(length + i % 5 - 1, 'c') + s.line_end;
            // ".start" takes 6 characters itself, so start_line_length must be at least 6: the
            // subtraction is unsigned and would wrap around.
            library += ".start" + std::string(s.start_line_length - 6, 's') + s.line_end + body + ".end";
            // Only the very last ".end" may lack its line end; between modules it has to be there,
            // or the next ".start" would not begin a line.
            if (i + 1 < s.modules || s.last_line_end) library += s.line_end;
            // Collects the bodies alone, without the ".start" and ".end" lines, in library order.
            // That is exactly what the extract must hold.
            if (i % s.pull_every == 0) {
                expected += body;
                needed.push_back(strprintf("f%d", i));
            }
        }
        std::string lib = dir_.write("shape.a", library);
        std::string main = dir_.write("main.o", object_text("main", {}, needed));
        ASSERT_EQ(process({main, lib}), 0) << s.what;
        EXPECT_EQ(err_.str(), "") << s.what;
        ASSERT_EQ(lk_->libraries.modules.size(), static_cast<size_t>(s.modules)) << s.what;
        EXPECT_EQ(read_file(lk_->libraries.extract_name), expected) << s.what;
    }
}

TEST_F(LibraryFiles, InputsAreClassifiedByTheirLastExtension) {
    std::string lib = dir_.write("LIBX.A", archive({object_text("X", {"x"})}));
    std::string main = dir_.write("MAIN.O", object_text("main", {}, {"x"}));
    // The library is named before the object that needs it, and the extensions are in capitals;
    // both must still work. The extract goes to the end of the inputs, where the library itself no
    // longer appears.
    EXPECT_EQ(process({lib, main}), 0) << err_.str();
    EXPECT_EQ(input_names(), (std::vector<std::string>{main, "<extract>"}));
    EXPECT_EQ(pulled_names(*lk_), std::vector<std::string>{"X"});

    struct Case {
        std::string name;
        std::string message;
    };
    // The two missing files fail with different messages: an object is opened by its name, while a
    // library goes through the search.
    const Case fatal[] = {
        {"x.obj", "!E {linker} unknown file type 'x.obj'\n"},
        {"x.lib", "!E {linker} unknown file type 'x.lib'\n"},
        {"noext", "!E {linker} unknown file type 'noext'\n"},
        {"x.oo", "!E {linker} unknown file type 'x.oo'\n"},
        {dir_.file("gone.o"), "!E {linker} can't open file '" + dir_.file("gone.o") + "': No such file or directory\n"},
        {dir_.file("gone.a"), "!E {linker} Cannot open file '" + dir_.file("gone.a") + "' in library path(s)\n"},
    };
    for (const Case& c : fatal) {
        // Each bad name follows a good object, so a good input ahead of it does not keep the run
        // from ending with -1.
        EXPECT_EQ(process({main, c.name}), -1) << c.name;
        EXPECT_EQ(err_.str(), c.message);
    }
}

TEST_F(LibraryFiles, TheLastDirectoryGivenIsSearchedFirstAndNeverTheCurrentOne) {
    dir_.write("d1/both.a", "");
    dir_.write("d2/both.a", "");
    dir_.write("d1/only1.a", "");
    dir_.write("here.a", "");
    Link& lk = fresh_link();
    WorkingDirectory cwd(dir_.path());
    // Has to run before the first add_library_path: as soon as a directory is given, the same bare
    // name is no longer looked for here, as the last check shows.
    EXPECT_EQ(find_in_library_paths(lk, "here.a"), "here.a");  // no -L: the name itself
    add_library_path(lk, "d1");
    add_library_path(lk, "d2/");  // normalized: no trailing separator
    // Both directories hold this file, and d2 was added last. The result has a single separator
    // although the path was given as "d2/".
    EXPECT_EQ(find_in_library_paths(lk, "both.a"), "d2/both.a");
    // Missing from d2, so the search goes on to the directory given before it.
    EXPECT_EQ(find_in_library_paths(lk, "only1.a"), "d1/only1.a");
    EXPECT_EQ(find_in_library_paths(lk, "./here.a"), "./here.a");  // a path of its own
    EXPECT_THROW(find_in_library_paths(lk, "here.a"), RunExit);
    EXPECT_EQ(err_.str(), "!E {linker} Cannot open file 'here.a' in library path(s)\n");
}

TEST_F(LibraryFiles, AnEmptyDirectoryNamesTheCurrentOneNotTheRoot) {
    dir_.write("here.a", "");
    Link& lk = fresh_link();
    WorkingDirectory cwd(dir_.path());
    // Joining an empty directory and the name with a separator would give "/here.a", a file in the
    // root.
    add_library_path(lk, "");
    EXPECT_EQ(find_in_library_paths(lk, "here.a"), "here.a");
}

TEST_F(LibraryFiles, AnEleventhDirectoryIsRefused) {
    Link& lk = fresh_link();
    // dir0 to dir9 fill the ten places. The eleventh is reported and dropped, and the ones already
    // stored stay as they were.
    for (int i = 0; i < 11; ++i) add_library_path(lk, strprintf("dir%d", i));
    EXPECT_EQ(lk.libraries.library_paths.size(), MAX_LIBRARY_PATHS);
    EXPECT_EQ(lk.libraries.library_paths.back(), "dir9");
    EXPECT_EQ(err_.str(), "!ERROR {linker} No more than 10 -L<path> allowed\n");
    EXPECT_EQ(lk.diag.error_count, 1);
}

TEST_F(LibraryFiles, TheExtractIsAPrivateTemporaryFileMadeOnlyForLibrariesAndRemovedWithTheLink) {
    std::string main = dir_.write("main.o", object_text("main", {}, {"x"}));
    // Without a library there is no extract at all, neither a name in the link nor a file on disk.
    EXPECT_EQ(process({main}), 0);
    EXPECT_EQ(lk_->libraries.extract_name, "");
    EXPECT_EQ(input_names(), std::vector<std::string>{main});
    EXPECT_EQ(files_in_tmp(), 0u);

    std::string x = object_text("X", {"x"});
    std::string lib = dir_.write("x.a", archive({x, object_text("Y", {"y"})}));
    EXPECT_EQ(process({main, lib}), 0);
    // A copy, because the name is still needed after the link that holds it is gone.
    const std::string extract = lk_->libraries.extract_name;
    EXPECT_EQ(std::filesystem::path(extract).parent_path(), tmp_.path());
    EXPECT_TRUE(std::filesystem::path(extract).filename().string().starts_with("lodex-lib-"));
    EXPECT_EQ(lk_->inputs.back().name, extract);
    // Only X was asked for, so Y must not be in the file.
    EXPECT_EQ(read_file(extract), x);
    struct stat st{};
    ASSERT_EQ(stat(extract.c_str(), &st), 0);
    // Readable and writable by the owner, with no rights for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    lk_.reset();
    EXPECT_FALSE(std::filesystem::exists(extract));

    // Takes effect with the link that process() builds next. The message shows the name pattern
    // with its XXXXXX unfilled, as no file could be made.
    env_.tmpdir = dir_.file("no-such-dir");
    EXPECT_EQ(process({main, lib}), -1);
    EXPECT_EQ(err_.str(), "!E {linker} can't open temporary file '" + dir_.file("no-such-dir") +
                              "/lodex-lib-XXXXXX'\n");
}

// Whole links.
class LibraryLinks : public ::testing::Test {
protected:
    LibraryLinks() {
        env_.tmpdir = tmp_.path();
        // Sets the epoch, so that the run does not take it from the environment of whoever runs
        // the tests.
        env_.source_date_epoch = "0";
    }
    LinkResult link(std::vector<std::string> args) {
        // Every link writes to the same base name, which is where map() looks for the map file.
        args.insert(args.begin(), {"-o", out()});
        return run_link_in_process(args, env_);
    }
    std::string out() const { return dir_.file("out"); }
    std::string map() const { return read_file(out() + ".mp"); }
    bool tmp_is_empty() const { return std::filesystem::is_empty(tmp_.path()); }

    TempDir dir_, tmp_;
    LinkEnvironment env_;
};

TEST_F(LibraryLinks, TheStartupModuleAndDefaultLibraryComeThroughTheSearchPath) {
    // Neither this file nor the library is named on the command line. crt430 refers to main, main
    // to puts, and puts to putchar, while nothing refers to strcpy.
    dir_.write("lib/crt430.o", object_text("crt430", {"__start"}, {"main"}));
    dir_.write("lib/libc430.a", archive({object_text("puts", {"puts"}, {"putchar"}),
                                         object_text("putchar", {"putchar"}),
                                         object_text("unused", {"strcpy"})}));
    std::string main = dir_.write("main.o", object_text("main", {"main"}, {"puts"}));
    LinkResult r = link({"-L", dir_.file("lib"), main});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string m = map();
    // The startup module comes first, then the named object, and the pulled modules share one line
    // under the name <library>.
    EXPECT_TRUE(contains(m, "\n" + dir_.file("lib/crt430.o") + "\t[ crt430 ]\n" + main + "\t[ main ]\n"
                                 "<library>\t[ puts, putchar ]\n"))
        << m;
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(LibraryLinks, ALibraryNamedFirstWithMinusRIsStillTakenOut) {
    std::string lib = dir_.write("first.a", archive({object_text("helper", {"helper"})}));
    std::string main = dir_.write("main.o", object_text("main", {"main"}, {"helper"}));
    LinkResult r = link({"-R", lib, main});
    ASSERT_EQ(r.status, 0) << r.err;
    // The text around the list is part of the match, so no further module can stand before or
    // after these two; with -R there is no crt430 either.
    EXPECT_TRUE(contains(map(), "[ module(s) ]\n\n" + main + "\t[ main ]\n<library>\t[ helper ]\n\n")) << map();
}

TEST_F(LibraryLinks, AnEarlierErrorStopsTheExtractAndTheLinkFailsWithTheUndefinedSymbols) {
    std::string lib = dir_.write("l.a", archive({object_text("helper", {"helper"})}));
    std::string main = dir_.write("main.o", object_text("main", {"main"}, {"helper"}));
    std::vector<std::string> args{"-R"};
    // One directory too many: the eleventh gives an error that is counted but does not stop the
    // run.
    for (int i = 0; i < 11; ++i) args.insert(args.end(), {"-L", dir_.path()});
    args.insert(args.end(), {"l.a", main});
    LinkResult r = link(args);
    // The run goes on to the undefined symbol check and fails there with 1, not with the -1 of a
    // fatal error. helper is undefined because no extract was made after the first error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "!ERROR {linker} No more than 10 -L<path> allowed\n"
              "!ERROR {linker} file 'main.o': undefined symbol 'helper'\n");
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(LibraryLinks, TheExtractIsRemovedAfterFatalErrorsAndTheErrorLimit) {
    // A pulled module with a bad symbol type stops the first pass.
    std::string bad = dir_.write("bad.a", archive({"XL\nH 1 areas 1 global symbols\nM bad\nS needed Qqq0000\n"}));
    // The reference to needed is what gets the faulty module pulled, so the bad record is met only
    // after the extract has been made.
    std::string main = dir_.write("main.o", object_text("main", {"main"}, {"needed"}));
    LinkResult fatal = link({"-R", main, bad});
    EXPECT_EQ(fatal.status, -1);
    EXPECT_TRUE(contains(fatal.err, "!E {linker} invalid symbol type Q for 'needed'\n")) << fatal.err;
    EXPECT_TRUE(tmp_is_empty());

    std::vector<std::string> missing;
    // Fourteen undefined symbols are enough to run into the error limit, which ends the link from
    // a different place than the bad symbol type above.
    for (int i = 0; i < 14; ++i) missing.push_back(strprintf("missing%d", i));
    std::string many = dir_.write("many.o", object_text("many", {"many"}, missing));
    // Nothing needs helper, but naming a library is enough for an extract to exist, and that is
    // the file whose removal is checked.
    std::string lib = dir_.write("ok.a", archive({object_text("helper", {"helper"})}));
    LinkResult limit = link({"-R", many, lib});
    EXPECT_EQ(limit.status, -1);
    EXPECT_TRUE(contains(limit.err, "{linker} Too many errors, exiting...\n")) << limit.err;
    EXPECT_TRUE(tmp_is_empty());
}

TEST(LibraryTool, MklibBuildsAnArchiveTheLinkerReads) {
    std::string tool = std::string(LODEX_BINARY_DIR) + "/tools/mklib";
    // Fatal, because the commands below would otherwise fail in a way that hides the cause.
    ASSERT_TRUE(std::filesystem::exists(tool)) << "build the mklib target first";
    TempDir dir;
    std::string a = dir.write("a.o", object_text("A", {"a"}, {"b"}));
    std::string b = dir.write("b.o", object_text("B", {"b"}));
    std::string lib = dir.file("ab.a");
    EXPECT_EQ(testing::run_command(tool + " " + lib + " " + a + " " + b), 0);
    // Each ".start" line carries the file name without its directory, and the two modules stand in
    // the order of the command line.
    EXPECT_EQ(read_file(lib), ".start a.o\n" + object_text("A", {"a"}, {"b"}) + ".end\n.start b.o\n" +
                                  object_text("B", {"b"}) + ".end\n");

    std::string broken = dir.write("broken.o", "H 0 areas 0 global symbols\nM x\n.end\n");
    std::string output;
    // The sound object comes first, so the refusal arrives after a module has been accepted. No
    // partly built archive may be left behind, which the check on x.a makes sure of.
    EXPECT_EQ(testing::run_command(tool + " " + dir.file("x.a") + " " + a + " " + broken + " 2>&1", &output), 1);
    EXPECT_EQ(output, "mklib: " + broken + ": line 3 starts with \".end\", which would break the library apart\n");
    EXPECT_FALSE(dir.exists("x.a"));
    EXPECT_EQ(testing::run_command(tool + " 2>/dev/null"), 1);
}

}  // namespace
}  // namespace lodex
