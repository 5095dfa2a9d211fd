// The vendor's contact, quoted by internal-error and consistency texts.
#pragma once

namespace lodex {
inline constexpr const char* kSupportAddress = "support@brightloom.example";
}
