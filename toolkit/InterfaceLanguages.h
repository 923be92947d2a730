#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
/** One of the maker's interface languages. */
struct InterfaceLanguage
{
    int menuItemId;          ///< its item in the language menu (1 is the fallback)
    const char* name;        ///< as the menu shows it, UTF-8
    const char* code;        ///< what a choice in the menu stores, and the tag of its release notes
    const char* localeCodes; ///< the language-region codes that select it, "|" between them
};

/** English (the fallback), Simplified Chinese, Traditional Chinese, in menu order. The settings,
    the main screen, the system translations and the firmware tools all read this one table; it is one object in the
   program (inline), so an entry can be told by its address. */
inline constexpr InterfaceLanguage interfaceLanguages[] = {
    { 1, "English", "en", "en" },
    { 2, "\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87", "zh-CN", "zh-CN|zh-SG" },       // 简体中文
    { 3, "\xe7\xb9\x81\xe9\xab\x94\xe4\xb8\xad\xe6\x96\x87", "zh-TW", "zh-TW|zh-HK|zh-MO" }, // 繁體中文
};

/** The language whose locale codes list `localeCode` exactly (case kept), else the fallback. */
const InterfaceLanguage& interfaceLanguageFor (const String& localeCode);

/** The language of a menu item, else the fallback. */
const InterfaceLanguage& interfaceLanguageOfMenuItem (int menuItemId);
} // namespace juce
