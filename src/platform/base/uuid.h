// Random UUIDs (RFC 4122 version 4) as the platform writes them: 36 characters, upper
// case, e.g. "6F9619FF-8B86-4011-B42D-00C04FC964FF". Used for identities that are made
// once and kept (the home's device identifier, an ad client's application identifier).
//
// Thread safety: free functions; the random bytes come from the kernel (getrandom).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A new random UUID; nothing when the kernel gives no random bytes.
[[nodiscard]] std::optional<std::string> newUUIDString();
// Whether `text` is a UUID in that form (upper-case hexadecimal digits, dashes in place).
[[nodiscard]] bool isUUIDString(std::string_view text);

}  // namespace platform
