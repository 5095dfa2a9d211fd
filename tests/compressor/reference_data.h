// Readers for the committed disassembler reference data in
// tests/compressor/data (written by tools/gen_decoder_reference.py), and
// the byte order of target words.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lodex::testing {

// The words as the target stores them, low byte first.
inline std::vector<uint8_t> little_endian(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) {
        bytes.push_back(static_cast<uint8_t>(w));
        bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    return bytes;
}

inline std::string compressor_data_path(const std::string& name) {
    return std::string(LODEX_SOURCE_DIR) + "/tests/compressor/data/" + name;
}

// Word -> token, from the run-length coded word files ("TOKEN*N").
inline std::map<unsigned, std::string> read_word_tokens(const std::string& name) {
    std::map<unsigned, std::string> tokens;
    std::ifstream in(compressor_data_path(name));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string base;
        fields >> base;
        unsigned word = std::stoul(base, nullptr, 16);
        std::string token;
        while (fields >> token) {
            unsigned count = 1;
            if (auto star = token.find('*'); star != std::string::npos) {
                count = std::stoul(token.substr(star + 1));
                token.resize(star);
            }
            for (unsigned k = 0; k < count; ++k) tokens[word++] = token;
        }
    }
    return tokens;
}

// The compiled sample program: its instructions as the reference
// disassembler split them, its vectors and its tables of code addresses.
struct SampleCode {
    uint32_t start = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> instruction_offsets;
    std::vector<int> vectors;  // 16 entries, -1 where none is set
    std::vector<uint16_t> table;
};

inline SampleCode read_sample_code() {
    SampleCode sample;
    std::ifstream in(compressor_data_path("sample_code.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string head;
        fields >> head;
        std::string item;
        if (head == "start") {
            fields >> item;
            sample.start = std::stoul(item, nullptr, 16);
        } else if (head == "vectors") {
            while (fields >> item) sample.vectors.push_back(item == "----" ? -1 : std::stoi(item, nullptr, 16));
        } else if (head == "table") {
            while (fields >> item) sample.table.push_back(static_cast<uint16_t>(std::stoul(item, nullptr, 16)));
        } else {
            sample.instruction_offsets.push_back(std::stoul(head, nullptr, 16));
            fields >> item;
            for (size_t k = 0; k + 1 < item.size(); k += 2)
                sample.bytes.push_back(static_cast<uint8_t>(std::stoul(item.substr(k, 2), nullptr, 16)));
        }
    }
    return sample;
}

}  // namespace lodex::testing
