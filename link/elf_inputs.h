// ELF relocatable objects (ELF32, MSP430, ET_REL) and ar archives of them
// as inputs of a link, beside lodex objects and libraries. Each is read by
// the importer's checked reader (link/import/) when the inputs are
// prepared; its symbols enter the library index like an object's or a
// library module's, so archive members are pulled by the same closure as
// library modules. Once the closure is known, every ELF object the link
// uses is converted in memory into a lodex object module, all of them
// together so that each knows what the others define; the passes then read
// the module text like any other. Reading and converting run on several
// threads, one object at a time each; the messages come in input order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/import/elf_object.h"

namespace lodex {

struct Link;
struct InputFile;
struct LibraryModule;

struct ElfInput {
    std::string name;    // as messages give it: "main.o", or "libx.a(member.o)"
    std::string module;  // the name of the module it becomes
    std::string_view bytes;  // the object's, in bytes the link keeps
    import::ElfObject object;  // once read; emptied once converted
    std::optional<std::string> fault;  // what is wrong with the file, if anything
    InputFile* entry = nullptr;       // a named object: its converted text goes here
    LibraryModule* member = nullptr;  // an archive member: its module record
};

// Reads the ELF objects named as inputs (their bytes in their entries), on
// several threads: their records, in the order given.
std::vector<ElfInput*> read_elf_objects(Link& lk, const std::vector<InputFile*>& entries);
// Indexes an ELF object read (index: whether its symbols enter the library
// index); in input order among the other inputs. A malformed object is a
// counted error naming it.
void add_elf_object(Link& lk, const ElfInput& input, bool index);
// Indexes every member of an ar archive of ELF objects as a library
// module; a broken archive or member is a counted error naming them.
void index_elf_archive(Link& lk, const std::string& name, std::shared_ptr<const std::string> bytes);
// Converts every ELF object the link uses: the named ones, and the
// archive members pulled. A conversion that fails is an error naming the
// object, and the run ends with status 1 once all were tried.
void convert_elf_inputs(Link& lk);

}  // namespace lodex
