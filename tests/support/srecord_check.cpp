/*
 * Loads HEX and S-record files through the srecord tools and reduces them to bytes, written flags
 * and address ranges. load_with_srec_cat() loads a file twice with different fill values and
 * compares the results to find the written addresses. srec_info_ranges() and written_ranges() give
 * inclusive ranges in the same form, so a reported list can be compared with one derived from
 * flags.
 */
#include "support/srecord_check.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/link_fixture.h"
#include "support/tools.h"
#include "util/format.h"

namespace lodex::testing {

namespace {

std::string quoted_path(const std::string& path) { return "'" + path + "'"; }

// srec_cat fills the holes of [0, size) with one value; filled twice with
// different values, an address holds the same value in both exactly when
// the file wrote it.
bool load_filled(const std::string& path, const char* format, uint32_t size, int fill, std::vector<uint8_t>& out,
                 std::string* error) {
    // The fill value is part of the name, so the two loads of one file use separate outputs:
    // .fill00.bin and .fillff.bin.
    std::string bin = path + strprintf(".fill%02x.bin", fill);
    // The error stream is merged in, so a refusal by srec_cat ends up in error.
    std::string command = strprintf("srec_cat %s %s -fill 0x%02x 0 0x%x -o %s -binary 2>&1", quoted_path(path).c_str(),
                                    format, fill, size, quoted_path(bin).c_str());
    std::string output;
    if (run_command(command, &output) != 0) {
        if (error) *error = output;
        return false;
    }
    std::string data = read_file(bin);
    out.assign(data.begin(), data.end());
    std::remove(bin.c_str());
    return true;
}

}  // namespace

bool srecord_tools_available() { return missing_tools({"srec_cat", "srec_info"}).empty(); }

std::optional<LoadedImage> load_with_srec_cat(const std::string& path, const char* format, uint32_t size,
                                              std::string* error) {
    std::vector<uint8_t> zeros, ones;
    if (!load_filled(path, format, size, 0x00, zeros, error)) return std::nullopt;
    if (!load_filled(path, format, size, 0xFF, ones, error)) return std::nullopt;
    // The comparison below indexes both loads by one length, so they must agree.
    if (zeros.size() != ones.size()) {
        if (error) *error = "the two loads differ in length";
        return std::nullopt;
    }
    LoadedImage image;
    // Taken from the load filled with 0, so unwritten addresses below size read as 0.
    image.bytes = zeros;
    image.written.resize(zeros.size());
    // A hole reads 00 in one load and FF in the other, so its flag is 0; a written FF reads FF in
    // both and gets 1.
    for (size_t i = 0; i < zeros.size(); ++i) image.written[i] = zeros[i] == ones[i];
    return image;
}

std::vector<std::pair<uint32_t, uint32_t>> srec_info_ranges(const std::string& path, const char* format,
                                                            std::string* report) {
    std::string output;
    // The exit status is not used; a caller that wants to know why ranges are missing can look at
    // report.
    run_command(strprintf("srec_info %s %s 2>&1", quoted_path(path).c_str(), format), &output);
    if (report) *report = output;
    // Range lines read "Data:   000000 - 000003" or, after the first, just
    // "        010010 - 010011".
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        // The start address follows the last blank before the dash, which skips a leading "Data:"
        // label. "Data:   000000 - 000003" gives the pair (0, 3).
        size_t start = line.find_last_of(" \t", dash - 1);
        start = start == std::string::npos ? 0 : start + 1;
        uint32_t lo = static_cast<uint32_t>(std::strtoul(line.c_str() + start, nullptr, 16));
        uint32_t hi = static_cast<uint32_t>(std::strtoul(line.c_str() + dash + 3, nullptr, 16));
        ranges.emplace_back(lo, hi);
    }
    return ranges;
}

std::vector<std::pair<uint32_t, uint32_t>> written_ranges(std::span<const uint8_t> written) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (uint32_t a = 0; a < written.size(); ++a) {
        if (!written[a]) continue;
        uint32_t b = a;
        while (b + 1 < written.size() && written[b + 1]) ++b;
        ranges.emplace_back(a, b);
        // Resumes at the end of the run, and the loop's increment moves past it. Flags 1 1 0 1
        // give (0, 1) and (3, 3).
        a = b;
    }
    return ranges;
}

}  // namespace lodex::testing
