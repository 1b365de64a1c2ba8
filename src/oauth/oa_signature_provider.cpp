#include "oauth/oa_signature_provider.h"

#include <cstdint>
#include <limits>

#include "codec/base64_transcoder.h"
#include "codec/hmac_sha1.h"

namespace oauth {

std::string OAHMAC_SHA1SignatureProvider::signClearText(std::string_view text,
                                                        std::string_view secret) const {
  // hmac_sha1 takes 32-bit lengths; nothing signed here comes near that, but a longer text
  // must not be signed over a truncated length.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      secret.size() > std::numeric_limits<std::uint32_t>::max()) {
    return {};
  }
  std::uint8_t digest[codec::kSHA1DigestLength];
  codec::hmac_sha1(reinterpret_cast<const std::uint8_t*>(text.data()),
            static_cast<std::int32_t>(text.size()),
            reinterpret_cast<const std::uint8_t*>(secret.data()),
            static_cast<std::uint32_t>(secret.size()), digest);
  char buffer[32];
  std::size_t length = sizeof buffer;
  if (!codec::Base64EncodeData(digest, sizeof digest, buffer, &length, codec::Base64Wrap::None)) return {};
  return std::string(buffer, length);
}

std::string OAPlaintextSignatureProvider::signClearText(std::string_view /*text*/,
                                                        std::string_view secret) const {
  return std::string(secret);
}

}  // namespace oauth
