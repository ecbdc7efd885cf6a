#pragma once
// The language of the user's desktop session.

namespace tallox::platform {

// True when the user's interface language is Czech or Slovak. On Linux the
// first of LANGUAGE (its first non-empty entry), LC_ALL, LC_MESSAGES and LANG
// that is set and non-empty decides; "C", "POSIX" or nothing set count as not
// Czech. Never fails.
bool osLangCzech();

}  // namespace tallox::platform
