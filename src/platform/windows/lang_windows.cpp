#include "platform/lang.h"
#include "platform/windows/win_util.h"

namespace tallox::platform {

bool osLangCzech() {
  // the primary language: the low 10 bits of the language id
  LANGID id = GetUserDefaultUILanguage();
  int primary = id & 0x3ff;
  return primary == LANG_CZECH || primary == LANG_SLOVAK;
}

}  // namespace tallox::platform
