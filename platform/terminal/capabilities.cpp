#include "platform/terminal/capabilities.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace platform::terminal {
namespace {

std::string_view Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view{value};
}

}  // namespace

ColorDepth ColorDepthFromEnvironment() {
  return ComputeColorSupport(Getenv("TERM"), Getenv("COLORTERM"));
}

Charset CharsetFromLocale() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return ChooseCharset("");
  const std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return ChooseCharset(codeset);
}

}  // namespace platform::terminal
