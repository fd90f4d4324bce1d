// The parameters of a connection string: each key's value read into its setting, and an
// unknown key kept as a session variable. Private to dsn/.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dsn/connection_settings.h"
#include "internal/value_forms.h"
#include "support/error.h"

namespace dsn {

// Names given to tls and serverPubKey; they are looked up only after the whole string
// was read, and this tool registers none, so a name that survives fails there.
struct PendingNames {
  std::optional<std::string> TlsConfig;
  std::optional<std::string> ServerPubKey;
};

// Applies the key=value pieces of `list`, separated by "&", in order; a piece without "=" is
// ignored. Fails with the first piece's message that fails; later pieces are not looked at.
support::Status applyParameters(ConnectionSettings& settings, PendingNames& pending,
                                std::string_view list, const Shown& shown);

}  // namespace dsn
