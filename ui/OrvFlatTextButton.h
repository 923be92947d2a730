#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A text button with no behaviour of its own: it looks flat when a CustomLookAndFeel is
    installed on it. Offered for applications of the maker that want a named flat button. */
class OrvFlatTextButton : public juce::TextButton
{
public:
    OrvFlatTextButton() = default;
    explicit OrvFlatTextButton (const juce::String& buttonName) : juce::TextButton (buttonName) {}
    OrvFlatTextButton (const juce::String& buttonName, const juce::String& toolTip)
        : juce::TextButton (buttonName, toolTip)
    {
    }
    ~OrvFlatTextButton() override = default;
};
