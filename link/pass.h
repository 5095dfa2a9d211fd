// The state of one pass over the inputs: the reader's cursor, the line
// scanner, the dispatcher's current module and section, and the T record
// being relocated. run_pass makes a fresh one for each pass and hands it to
// the dispatcher, the record readers and relocation; nothing of it outlives
// the pass. What a pass builds (modules, areas, symbols, images) lives in
// the Link.
#pragma once

#include <functional>

#include "link/relocated_fields.h"
#include "link/relocation.h"
#include "link/reader.h"
#include "link/scanner.h"

namespace lodex {

// What becomes of each T record once relocated: the driver stores it in a
// memory image (the absolute one for an absolute area) and writes its
// S-record.
using RelocatedRecordSink = std::function<void(const TextRecord& record, bool absolute)>;

struct PassState {
    explicit PassState(int pass) { dispatcher.pass = pass; }

    Scanner scanner;
    Reader reader;
    Dispatcher dispatcher;
    TextRecord record;
    RelocatedRecordSink relocated;
    // The current R record's fields, recorded once the record is stored.
    std::vector<RelocatedField> pending_fields;
};

}  // namespace lodex
