#include "support/object_text.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "link/expr.h"

namespace lodex::testing {

void dispatch_first_pass(Link& lk, const std::string& text) {
    lk.dispatcher.pass = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() >= LINE_BUFFER) throw std::invalid_argument("object line too long for the line buffer");
        std::memcpy(lk.reader.line, line.c_str(), line.size() + 1);
        dispatch_record(lk);
    }
}

void lay_out_areas(Link& lk) {
    apply_global_definitions(lk);
    apply_placements(lk);
    allocate_areas(lk);
}

}  // namespace lodex::testing
