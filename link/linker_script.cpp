/*
 * Reads a subset of the linker script language and applies the result to a link. A
 * recursive-descent reader with one token of lookahead evaluates an expression as it meets it, so
 * a value can use just the symbols and regions read before it. Included files and later scripts
 * add to the same LinkerScripts. read_run_scripts has to fill that record before
 * apply_script_symbols enters its symbols in the symbol table and check_image_in_regions compares
 * the written bytes with its regions. Errors in a script travel as ScriptError with file and line;
 * read_script_file turns them into a fatal message, while read_device_memory_map, which has no
 * Link, lets them reach its caller.
 */
#include "link/linker_script.h"

#include <cctype>
#include <filesystem>

#include "link/files.h"
#include "link/link.h"
#include "util/format.h"
#include "util/util.h"

namespace lodex {

namespace {

// What the reader takes; every error about a statement it does not know
// ends with this, so that the user knows what to write instead.
constexpr const char* kWhatIsRead =
    "lodex reads NAME = expression;, PROVIDE(NAME = expression);, MEMORY { name (attributes) : ORIGIN = n, "
    "LENGTH = n }, REGION_ALIAS(\"alias\", region); and INCLUDE file";
constexpr const char* kWhatExpressionsHold =
    "expressions hold numbers, names assigned before, ORIGIN(region), LENGTH(region), + - * / and parentheses";

// INCLUDE chains deeper than this are taken for a loop.
constexpr int kMaxIncludeDepth = 16;
// Parentheses deeper than this are an error, not a stack overflow.
constexpr int kMaxNesting = 256;

// A punct token is one character that fits no other kind, so the tokenizer accepts even a
// character the language has no use for and leaves it to the parser to refuse.
enum class Token { end, name, number, string, punct };

// A lone '.' therefore arrives as a name token, which is why the location counter is refused by
// comparing names. Callers pass an unsigned char value, because the ctype functions are undefined
// for negative ones.
bool name_start(int c) { return std::isalpha(c) || c == '_' || c == '.' || c == '$'; }
bool name_char(int c) { return std::isalnum(c) || c == '_' || c == '.' || c == '$'; }
// File names after INCLUDE may hold more than symbol names do.
bool file_name_char(int c) { return name_char(c) || c == '/' || c == '-' || c == '+'; }

// Reads one file; an INCLUDE runs a second reader on the same scripts and reading list. Between
// methods the current token is the first one not yet consumed, and pos_ stands just behind it. Two
// places rely on that to go on reading raw characters: region attributes and INCLUDE file names.
class ScriptReader {
public:
    ScriptReader(const std::string& file, std::string_view text, LinkerScripts& scripts, const IncludeLookup& include,
                 std::vector<std::string>& reading)
        : file_(file), text_(text), scripts_(scripts), include_(include), reading_(reading) {}

    void read() {
        scripts_.files.push_back(file_);
        // The first next() loads the lookahead token. A statement consumes at least one token or
        // throws, so the loop ends.
        for (next(); kind_ != Token::end;) statement();
    }

private:
    // Reports the line of the current token. Where the error belongs to something already
    // consumed, the code saves that line beforehand and throws ScriptError itself.
    [[noreturn]] void fail(const std::string& what) const { throw ScriptError(file_, token_line_, what); }

    // --- tokens -------------------------------------------------------

    void skip_blanks_and_comments() {
        // Loops because blanks and further comments may follow a comment.
        for (;;) {
            while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
                if (text_[pos_] == '\n') ++line_;
                ++pos_;
            }
            if (text_.substr(pos_, 2) != "/*") return;
            int opened = line_;
            size_t close = text_.find("*/", pos_ + 2);
            if (close == std::string_view::npos) throw ScriptError(file_, opened, "comment opened here is not closed");
            // Line feeds inside the comment must be counted too, or later messages would name
            // lines too far up.
            for (size_t i = pos_; i < close; ++i)
                if (text_[i] == '\n') ++line_;
            pos_ = close + 2;
        }
    }

    // Loads the next token. At the end of the text it gives Token::end again however often it is
    // called.
    void next() {
        skip_blanks_and_comments();
        token_line_ = line_;
        text_token_.clear();
        if (pos_ >= text_.size()) {
            kind_ = Token::end;
            return;
        }
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (std::isdigit(c)) {
            // Takes letters along with the digits, so 0x1F and 4K are one token; 12abc is one as
            // well, and number() refuses it.
            size_t start = pos_;
            while (pos_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[pos_]))) ++pos_;
            text_token_ = text_.substr(start, pos_ - start);
            kind_ = Token::number;
        } else if (name_start(c)) {
            // '-' and '/' end a name here, so a-b is a subtraction. File names need more
            // characters, which include() adds itself.
            size_t start = pos_;
            while (pos_ < text_.size() && name_char(static_cast<unsigned char>(text_[pos_]))) ++pos_;
            text_token_ = text_.substr(start, pos_ - start);
            kind_ = Token::name;
        } else if (c == '"') {
            // Whichever comes first, quote or line feed, decides: a string cannot span lines, and
            // a backslash has no special meaning in it.
            size_t close = text_.find_first_of("\"\n", pos_ + 1);
            if (close == std::string_view::npos || text_[close] != '"') fail("string is not closed on its line");
            text_token_ = text_.substr(pos_ + 1, close - pos_ - 1);
            pos_ = close + 1;
            kind_ = Token::string;
        } else {
            text_token_ = std::string(1, static_cast<char>(c));
            ++pos_;
            kind_ = Token::punct;
        }
    }

    // The kind is tested first because an end token, or an empty string token, has no first
    // character.
    bool at(char punct) const { return kind_ == Token::punct && text_token_[0] == punct; }
    bool at_name(std::string_view name) const { return kind_ == Token::name && text_token_ == name; }

    std::string shown_token() const {
        switch (kind_) {
            case Token::end: return "the end of the file";
            case Token::string: return "\"" + text_token_ + "\"";
            default: return "'" + text_token_ + "'";
        }
    }

    // Consumes the character when it is there and throws otherwise; `where` completes the message.
    void expect(char punct, const char* where) {
        if (!at(punct)) fail(strprintf("'%c' expected %s, found %s", punct, where, shown_token().c_str()));
        next();
    }

    std::string expect_name(const char* what) {
        if (kind_ != Token::name) fail(strprintf("%s expected, found %s", what, shown_token().c_str()));
        std::string name = text_token_;
        next();
        return name;
    }

    // --- statements ---------------------------------------------------

    void statement() {
        // A stray ';' is an empty statement, which also makes a second semicolon after an
        // assignment harmless.
        if (at(';')) {
            next();
            return;
        }
        if (at('}')) fail("'}' without an opening '{'");
        if (kind_ != Token::name) fail(strprintf("%s is not a statement lodex reads: %s", shown_token().c_str(), kWhatIsRead));
        if (at_name("MEMORY")) return memory();
        if (at_name("REGION_ALIAS")) return region_alias();
        if (at_name("INCLUDE")) return include();
        if (at_name("PROVIDE")) return provide();
        std::string name = text_token_;
        next();
        if (!at('=')) {
            // Catches forms such as NAME += 4, whose operator arrives as separate characters, to
            // give them a clearer message than an unknown statement gets.
            if (kind_ == Token::punct && (at('+') || at('-') || at('*') || at('/') || at('|') || at('&') || at('<') ||
                                          at('>')))
                fail(strprintf("only '=' assigns to '%s': %s", name.c_str(), kWhatIsRead));
            fail(strprintf("'%s' is not a statement lodex reads: %s", name.c_str(), kWhatIsRead));
        }
        next();
        assignment(name, false);
        expect(';', strprintf("after the value of '%s'", name.c_str()).c_str());
    }

    // Shared by plain assignments and PROVIDE. It starts at the first token of the value and stops
    // behind the expression, leaving the ';' or ')' to the caller.
    void assignment(const std::string& name, bool provide) {
        if (name == ".") fail(std::string("'.' (the location counter) is not read: ") + kWhatIsRead);
        // Saved before expression() moves on, so the symbol carries the line on which its value
        // starts.
        int line = token_line_;
        // The value is computed before the symbol is entered, so in x = x + 4 the right side still
        // reads the earlier x.
        uint32_t value = expression();
        define(ScriptSymbol{name, value, provide, file_, line});
    }

    // Keeps one entry per name. A later assignment replaces the value in place, except that a
    // PROVIDE never displaces a plain assignment: after a = 1; PROVIDE(a = 2); the value stays 1,
    // and in the opposite order it becomes 1. Replacing in place keeps the positions of the other
    // entries.
    void define(ScriptSymbol symbol) {
        for (ScriptSymbol& s : scripts_.symbols) {
            if (s.name != symbol.name) continue;
            if (symbol.provide && !s.provide) return;
            s = std::move(symbol);
            return;
        }
        scripts_.symbols.push_back(std::move(symbol));
    }

    void provide() {
        next();
        expect('(', "after PROVIDE");
        std::string name = expect_name("a symbol name");
        if (!at('=')) fail(strprintf("PROVIDE(%s) needs a value: PROVIDE(%s = expression);", name.c_str(), name.c_str()));
        next();
        assignment(name, true);
        expect(')', strprintf("after the value of '%s'", name.c_str()).c_str());
        if (at(';')) next();
    }

    // The region is not looked up here, so an alias may come before the region it names;
    // find_region follows it when it is used.
    void region_alias() {
        next();
        expect('(', "after REGION_ALIAS");
        std::string alias = name_or_string("the alias name");
        expect(',', "after the alias name");
        std::string region = name_or_string("a region name");
        expect(')', "after the region name");
        if (at(';')) next();
        scripts_.aliases.push_back(RegionAlias{alias, region});
    }

    std::string name_or_string(const char* what) {
        if (kind_ != Token::name && kind_ != Token::string)
            fail(strprintf("%s expected, found %s", what, shown_token().c_str()));
        std::string text = text_token_;
        next();
        return text;
    }

    void memory() {
        // Kept so that a missing '}' is reported where the block opened and not at the end of the
        // file.
        int opened = token_line_;
        next();
        expect('{', "after MEMORY");
        while (!at('}')) {
            if (kind_ == Token::end) throw ScriptError(file_, opened, "MEMORY { opened here has no closing '}'");
            memory_region();
            // The comma between regions is optional.
            if (at(',')) next();
        }
        next();
    }

    // name [(attributes)] : ORIGIN = n, LENGTH = n
    void memory_region() {
        MemoryRegion r;
        r.file = file_;
        r.name = expect_name("a memory region name");
        if (at('(')) {
            // The current token is '(' and pos_ is just behind it, so the attributes are cut from
            // the raw text up to ')' and kept as written. next() then resumes with the ':'.
            size_t close = text_.find_first_of(")\n", pos_);
            if (close == std::string_view::npos || text_[close] != ')') fail("region attributes are not closed on their line");
            r.attributes = std::string(text_.substr(pos_, close - pos_));
            pos_ = close + 1;
            next();
        }
        expect(':', strprintf("after the region name '%s'", r.name.c_str()).c_str());
        keyword({"ORIGIN", "org", "o"}, "ORIGIN");
        r.origin = expression();
        expect(',', "after the ORIGIN");
        keyword({"LENGTH", "len", "l"}, "LENGTH");
        r.length = expression();
        // The sum is made in 64 bits because it may reach 2^32. An origin of 0xFFFFFF00 with
        // length 0x100 gives exactly 0x100000000 and is accepted; length 0x101 is refused.
        if (r.length != 0 && uint64_t{r.origin} + r.length > 0x100000000u)
            fail(strprintf("region '%s' ends beyond the 32-bit address space", r.name.c_str()));
        // The region enters the list after both values are read, so its LENGTH expression cannot
        // use its own ORIGIN, but can use those of earlier regions.
        scripts_.regions.push_back(std::move(r));
    }

    // Accepts one of the spellings, in exactly that case, and the '=' behind it; messages use
    // `shown` whichever spelling was written.
    void keyword(std::initializer_list<const char*> spellings, const char* shown) {
        bool known = false;
        for (const char* s : spellings) known = known || at_name(s);
        if (!known) fail(strprintf("%s expected, found %s", shown, shown_token().c_str()));
        next();
        expect('=', strprintf("after %s", shown).c_str());
    }

    void include() {
        next();
        // A file name may hold characters a name token stops at.
        std::string name;
        if (kind_ == Token::string) {
            name = text_token_;
        } else if (kind_ == Token::name) {
            // For sub/file-1.x the token is "sub" and pos_ is at the '/', so the loop appends the
            // rest up to a blank, a ';' or another character outside the set. A name that starts
            // with a digit or a '/' has to be quoted.
            name = text_token_;
            while (pos_ < text_.size() && file_name_char(static_cast<unsigned char>(text_[pos_]))) name += text_[pos_++];
        } else {
            fail(strprintf("a file name expected after INCLUDE, found %s", shown_token().c_str()));
        }
        int line = token_line_;
        next();
        if (at(';')) next();
        // reading_ also counts the outermost file, so 16 nested includes pass and the seventeenth
        // is refused.
        if (reading_.size() > kMaxIncludeDepth)
            throw ScriptError(file_, line, strprintf("INCLUDE %s: files include each other more than %d deep", name.c_str(),
                                                     kMaxIncludeDepth));
        std::optional<IncludedFile> found = include_(name);
        if (!found) throw ScriptError(file_, line, strprintf("INCLUDE %s: file not found in the -L paths", name.c_str()));
        // A file that includes itself, directly or not, would be read
        // without end (or, included twice, twice as often at each level).
        for (const std::string& open : reading_)
            if (open == found->path)
                throw ScriptError(file_, line, strprintf("INCLUDE %s: the file is being read already", name.c_str()));
        // The path stays listed just while its file is being read, so the same file may be
        // included again later. An exception skips the pop, which does no harm because it ends the
        // whole read.
        reading_.push_back(found->path);
        ScriptReader(found->path, found->text, scripts_, include_, reading_).read();
        reading_.pop_back();
    }

    // --- expressions --------------------------------------------------

    uint32_t expression(int depth = 0) {
        uint32_t v = product(depth);
        while (at('+') || at('-')) {
            char op = text_token_[0];
            next();
            uint32_t r = product(depth);
            v = op == '+' ? v + r : v - r;
        }
        return v;
    }

    // Binds tighter than expression() and also groups from the left; division drops the remainder,
    // so 7 / 2 * 2 is 6.
    uint32_t product(int depth) {
        uint32_t v = operand(depth);
        while (at('*') || at('/')) {
            char op = text_token_[0];
            // Reading the divisor moves the token line on, so the operator's line is kept for the
            // error.
            int line = token_line_;
            next();
            uint32_t r = operand(depth);
            if (op == '*') {
                v *= r;
            } else {
                if (r == 0) throw ScriptError(file_, line, "division by zero");
                v /= r;
            }
        }
        return v;
    }

    // Parentheses and signs both recurse with a greater depth, so a long row of minus signs runs
    // into the same limit as nested parentheses.
    uint32_t operand(int depth) {
        if (depth > kMaxNesting) fail("expression nested too deeply");
        if (at('(')) {
            next();
            uint32_t v = expression(depth + 1);
            expect(')', "to close the parenthesis");
            return v;
        }
        if (at('-')) {
            next();
            // Negation wraps as well: -16 becomes 0xFFFFFFF0.
            return 0u - operand(depth + 1);
        }
        if (at('+')) {
            next();
            return operand(depth + 1);
        }
        if (kind_ == Token::number) {
            uint32_t v = number(text_token_);
            next();
            return v;
        }
        // Has to come before the general name case, which would look '.' up as a symbol.
        if (at_name(".")) fail(std::string("'.' (the location counter) is not read: ") + kWhatExpressionsHold);
        if (kind_ == Token::name) return named_operand();
        fail(strprintf("a value expected, found %s: %s", shown_token().c_str(), kWhatExpressionsHold));
    }

    uint32_t named_operand() {
        std::string name = text_token_;
        next();
        // ORIGIN and LENGTH are functions only with a '(' behind them; otherwise they are looked
        // up like other symbol names.
        if ((name == "ORIGIN" || name == "LENGTH") && at('(')) {
            next();
            std::string region_name = name_or_string("a region name");
            expect(')', "after the region name");
            const MemoryRegion* region = scripts_.find_region(region_name);
            if (!region) fail(strprintf("%s(%s): no such memory region", name.c_str(), region_name.c_str()));
            return name == "ORIGIN" ? region->origin : region->length;
        }
        if (at('(')) fail(strprintf("%s(...) is not read: %s", name.c_str(), kWhatExpressionsHold));
        // Finds values set by PROVIDE too, whether or not the link will take that symbol up later.
        if (const ScriptSymbol* s = scripts_.find_symbol(name)) return s->value;
        fail(strprintf("'%s' has no value here: %s", name.c_str(), kWhatExpressionsHold));
    }

    // Hexadecimal with 0x, octal with a leading 0, else decimal; a K or M
    // suffix multiplies by 1024 or 1024 * 1024.
    uint32_t number(const std::string& text) const {
        std::string digits = text;
        uint64_t scale = 1;
        int radix = 10;
        size_t start = 0;
        // A bare 0x is too short for this branch and is refused below, as x is no octal digit. The
        // suffix is looked for only without the 0x prefix, so the K in 0x10K counts as a bad
        // digit.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            radix = 16;
            start = 2;
        } else if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k' || digits.back() == 'M' ||
                                       digits.back() == 'm')) {
            scale = std::toupper(static_cast<unsigned char>(digits.back())) == 'K' ? 1024 : 1024 * 1024;
            digits.pop_back();
        }
        // Decided after the suffix is gone: 010K is octal 8 times 1024, or 8192, while the single
        // digit of 0K stays decimal.
        if (radix == 10 && digits.size() > 1 && digits[0] == '0') radix = 8;
        if (start == digits.size()) fail(strprintf("'%s' is not a number", text.c_str()));
        uint64_t v = 0;
        for (size_t i = start; i < digits.size(); ++i) {
            int c = static_cast<unsigned char>(digits[i]);
            // Letters count from 10 upwards in either case, and 99 exceeds every radix, so the one
            // comparison below refuses 08 as well as 0x1G.
            int d = std::isdigit(c) ? c - '0' : std::isalpha(c) ? std::tolower(c) - 'a' + 10 : 99;
            if (d >= radix) fail(strprintf("'%s' is not a number", text.c_str()));
            v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
            // Checking after each digit keeps v small enough that the 64-bit products cannot
            // overflow. 4095M fits; 4096M is exactly 2^32 and is refused.
            if (v * scale > 0xFFFFFFFFu) fail(strprintf("number %s does not fit in 32 bits", text.c_str()));
        }
        return static_cast<uint32_t>(v * scale);
    }

    // The reader stores references and a view, so the file name, the text and the lookup have to
    // outlive read(). In include() the found file does, as it lives until the nested reader
    // returns.
    const std::string& file_;
    std::string_view text_;
    LinkerScripts& scripts_;
    const IncludeLookup& include_;
    std::vector<std::string>& reading_;  // the files being read, the outermost first

    size_t pos_ = 0;
    // line_ follows pos_, while token_line_ stays at the start of the current token; they differ
    // once next() has passed line feeds to find the following token.
    int line_ = 1;
    int token_line_ = 1;
    Token kind_ = Token::end;
    std::string text_token_;
};

}  // namespace

// Looks through the regions first and the aliases second at each step, so a region hides an alias
// of the same name. In both lists the last entry of a name wins.
const MemoryRegion* LinkerScripts::find_region(std::string_view name) const {
    // An alias may name another alias; the chain is as long as the list at most.
    std::string_view wanted = name;
    // The bound also ends a circle: with A naming B and B naming A, three rounds pass without a
    // region and the result is null.
    for (size_t hops = 0; hops <= aliases.size(); ++hops) {
        for (auto r = regions.rbegin(); r != regions.rend(); ++r)
            if (r->name == wanted) return &*r;
        const RegionAlias* alias = nullptr;
        for (const RegionAlias& a : aliases)
            if (a.alias == wanted) alias = &a;
        if (!alias) return nullptr;
        wanted = alias->region;
    }
    return nullptr;
}

// ScriptReader::define keeps names unique in this list, so the first match is the only one.
const ScriptSymbol* LinkerScripts::find_symbol(std::string_view name) const {
    for (const ScriptSymbol& s : symbols)
        if (s.name == name) return &s;
    return nullptr;
}

// Adds to what scripts already holds. When it throws, whatever was read before the error stays
// there.
void read_linker_script(const std::string& file, std::string_view text, LinkerScripts& scripts,
                        const IncludeLookup& include) {
    // Starting the list with the file itself lets an INCLUDE of that same file be recognized.
    std::vector<std::string> reading{file};
    ScriptReader(file, text, scripts, include, reading).read();
}

// A "vectors" region of length 0 counts as none and gives the default. The name may also be an
// alias.
uint32_t interrupt_vector_base(const LinkerScripts& scripts) {
    const MemoryRegion* vectors = scripts.find_region("vectors");
    return vectors && vectors->length != 0 ? vectors->origin : DEFAULT_VECTOR_BASE;
}

namespace {

bool is_file(const std::string& path) {
    // With an error code the test does not throw; a path that cannot be examined is simply no
    // file.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// A script named on the command line or in an INCLUDE: as written, then
// beside the file that includes it, then in the -L paths, the last given
// first as for libraries.
std::optional<std::string> find_script(const std::vector<std::string>& library_paths, const std::string& name,
                                       const std::string& including_file) {
    if (is_file(name)) return name;
    // A name with its own directory is tried as written and nowhere else.
    if (is_explicit_path(name)) return std::nullopt;
    if (!including_file.empty()) {
        std::string beside = (std::filesystem::path(including_file).parent_path() / name).string();
        if (is_file(beside)) return beside;
    }
    for (auto dir = library_paths.rbegin(); dir != library_paths.rend(); ++dir)
        if (std::string path = path_in_directory(*dir, name); is_file(path)) return path;
    return std::nullopt;
}

std::string no_device_message(const std::string& device) {
    return strprintf("no device files for '%s': %s%cmemory.x is in none of the -L paths nor in %s", device.c_str(),
                     device.c_str(), path_separator(), DEFAULT_DEVICE_SCRIPT_DIR);
}

// Leaves the failure to the caller, for use without a Link; read_script_text is the counterpart
// that ends the run.
bool read_whole_text(const std::string& path, std::string& text) {
    FileRead result;
    std::shared_ptr<const std::string> bytes = read_input_file(path, result);
    if (!bytes) return false;
    text = *bytes;
    return true;
}

std::string read_script_text(Link& lk, const std::string& path) {
    FileRead result;
    std::shared_ptr<const std::string> bytes = read_input_file(path, result);
    if (!bytes) diag_fatal(lk.diag, "cannot read linker script '%s'%s", path.c_str(), system_reason(result.error).c_str());
    return *bytes;
}

void read_script_file(Link& lk, const std::string& path) {
    IncludeLookup include = [&lk, &path](const std::string& name) -> std::optional<IncludedFile> {
        std::optional<std::string> found = find_script(lk.libraries.library_paths, name, path);
        if (!found) return std::nullopt;
        return IncludedFile{*found, read_script_text(lk, *found)};
    };
    try {
        // The reader keeps just a view of this temporary text, which lives until the call has
        // returned.
        read_linker_script(path, read_script_text(lk, path), lk.scripts, include);
    } catch (const ScriptError& e) {
        // The position comes from the exception, so an error in an included file names that file.
        diag_fatal(lk.diag, "%s:%d: %s", e.file.c_str(), e.line, e.what());
    }
}

}  // namespace

// Searches the -L directories from last to first and then the default directory. A folder counts
// only if it holds memory.x, so one without it does not hide a later match.
std::optional<std::string> find_device_folder(const std::vector<std::string>& library_paths, const std::string& device) {
    std::vector<std::string> dirs(library_paths.rbegin(), library_paths.rend());
    dirs.push_back(DEFAULT_DEVICE_SCRIPT_DIR);
    for (const std::string& dir : dirs) {
        std::string folder = path_in_directory(dir, device);
        if (is_file(path_in_directory(folder, "memory.x"))) return folder;
    }
    return std::nullopt;
}

LinkerScripts read_device_memory_map(const std::vector<std::string>& library_paths, const std::string& device) {
    std::optional<std::string> folder = find_device_folder(library_paths, device);
    if (!folder) throw ScriptError(device, 0, no_device_message(device));
    std::string path = path_in_directory(*folder, "memory.x");
    IncludeLookup include = [&](const std::string& name) -> std::optional<IncludedFile> {
        std::optional<std::string> found = find_script(library_paths, name, path);
        std::string text;
        // An included file that exists but cannot be read is treated like one not found.
        if (!found || !read_whole_text(*found, text)) return std::nullopt;
        return IncludedFile{*found, text};
    };
    std::string text;
    if (!read_whole_text(path, text)) throw ScriptError(path, 0, "cannot read the file");
    LinkerScripts scripts;
    read_linker_script(path, text, scripts, include);
    return scripts;
}

// Order matters: the device's files come first, then the named scripts in option order. A named
// script can thus use the device's regions and symbols, replace a symbol, or give a region name a
// new meaning, since find_region prefers the last one.
void read_run_scripts(Link& lk) {
    const LinkOptions& o = lk.options;
    if (!o.device.empty()) {
        std::optional<std::string> folder = find_device_folder(lk.libraries.library_paths, o.device);
        if (!folder) diag_fatal(lk.diag, "%s", no_device_message(o.device).c_str());
        read_script_file(lk, path_in_directory(*folder, "memory.x"));
        // A variant's folder (msp430f5521/nousb) may hold only its memory
        // map; the registers are those of the device's own folder.
        std::string periph = path_in_directory(*folder, "periph.x");
        if (!is_file(periph)) periph = (std::filesystem::path(*folder).parent_path() / "periph.x").string();
        if (!is_file(periph)) diag_fatal(lk.diag, "no periph.x for device '%s' in %s", o.device.c_str(), folder->c_str());
        read_script_file(lk, periph);
    }
    for (const std::string& name : o.scripts) {
        std::optional<std::string> path = find_script(lk.libraries.library_paths, name, "");
        if (!path) diag_fatal(lk.diag, "cannot find linker script '%s' (as named, nor in the -L paths)", name.c_str());
        read_script_file(lk, *path);
    }
}

// The outcome depends on which definitions the symbol table holds at the time of the call, as both
// kinds of assignment test SYM_DEFINED.
void apply_script_symbols(Link& lk) {
    diag_set_source(lk.diag, std::nullopt);  // the message names the script and its line
    for (const ScriptSymbol& s : lk.scripts.symbols) {
        Symbol* symbol = symbol_lookup(lk, s.name, !s.provide);
        // PROVIDE only fills a gap: the symbol must be in the table and still undefined. A null
        // result is expected for PROVIDE alone; a plain assignment uses the pointer unchecked
        // below.
        if (s.provide && (!symbol || (symbol->flags & SYM_DEFINED))) continue;
        if (symbol->flags & SYM_DEFINED) {
            // The existing definition stays as it is, and the loop goes on so that further clashes
            // are reported too.
            diag_error(lk.diag, "%s:%d: redefinition of symbol '%s'", s.file.c_str(), s.line, s.name.c_str());
            continue;
        }
        symbol->value = s.value;
        symbol->flags |= SYM_DEFINED | SYM_ABSOLUTE;
        // Records the position of a symbol that took effect. The subtraction works because s is a
        // reference into the list itself; a copy would give a meaningless index.
        lk.scripts.defined.push_back(static_cast<size_t>(&s - lk.scripts.symbols.data()));
    }
}

// Reports written bytes outside the script's regions, one message per gap. Scripts without regions
// set no limits, so nothing is checked then.
void check_image_in_regions(Link& lk) {
    const LinkerScripts& scripts = lk.scripts;
    if (scripts.regions.empty()) return;
    diag_set_source(lk.diag, std::nullopt);  // the message names the bytes, not the last line read
    // The region holding address, or nullptr.
    auto region_of = [&scripts](uint64_t address) -> const MemoryRegion* {
        // A region of length 0 holds no address and is passed over before its last() is used.
        for (const MemoryRegion& r : scripts.regions)
            if (r.length != 0 && address >= r.origin && address <= r.last()) return &r;
        return nullptr;
    };
    for (const std::unique_ptr<Image>& map : lk.images.maps) {
        const uint8_t* flags = map->written.data();
        const uint8_t* end = flags + map->written.size();
        // Goes from one run of set flags to the next; a flag's position in the array is the
        // address of its byte.
        for (const uint8_t* p = find_flag(flags, end, 1); p < end; p = find_flag(p, end, 1)) {
            const uint8_t* stop = find_flag(p, end, 0);
            // Through the regions the run of written bytes lies in, to the
            // first byte none holds.
            uint64_t at = static_cast<uint64_t>(p - flags);
            const uint64_t last = static_cast<uint64_t>(stop - flags) - 1;
            // Each round jumps behind the region that holds `at`, so a run may cross adjoining
            // regions. With regions 0x1000..0x1FFF and 0x2000..0x2FFF, a run 0x1800..0x27FF moves
            // from 0x1800 to 0x2000 to 0x3000, past its last byte, and is accepted.
            while (at <= last) {
                const MemoryRegion* r = region_of(at);
                if (!r) break;
                // Done in 64 bits: behind a region that ends at 0xFFFFFFFF, a 32-bit address would
                // wrap to 0 and the loop would start over.
                at = uint64_t{r->last()} + 1;
            }
            if (at <= last) {
                uint64_t outside_end = at;
                while (outside_end < last && !region_of(outside_end + 1)) ++outside_end;
                // Names the module that wrote the first byte outside; other modules may have
                // written the rest of the gap. Without a known writer the message leaves that part
                // out.
                auto writer = map->writers.find(static_cast<uint32_t>(at));
                std::string module = writer != map->writers.end() && writer->second
                                         ? strprintf(" (module '%s')", writer->second->name.c_str())
                                         : std::string();
                diag_error(lk.diag, "bytes at %#llx..%#llx%s lie outside every memory region of %s",
                           static_cast<unsigned long long>(at), static_cast<unsigned long long>(outside_end),
                           module.c_str(), scripts.regions.front().file.c_str());
                // Resumes right behind the reported gap instead of behind the run, so a second gap
                // in the same run gets its own message. For a run 0x0F00..0x10FF and a region from
                // 0x1000, the message covers 0x0F00..0x0FFF and the search goes on at 0x1000.
                stop = flags + outside_end + 1;
            }
            p = stop;
        }
    }
}

}  // namespace lodex
