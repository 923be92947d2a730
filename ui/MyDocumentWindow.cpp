/*
 * Gives a DocumentWindow a title-bar look of its own and frames a screen in it. The constructor
 * installs SelfLookAndFeel, which draws the bar, makes the only button (close) and places the
 * buttons; the destructor detaches the look before freeing it. frameScreen sizes the window around
 * the screen with the framework's bar, then puts in the taller bar, so the screen gives up the
 * difference.
 */
#include "ui/MyDocumentWindow.h"

#include <BinaryData.h>

#include "ui/ScreenGeometry.h"

using namespace juce;

MyDocumentWindow::MyDocumentWindow (const String& name, Colour backgroundColour, int buttonsNeeded,
                                    bool putOnDesktop)
    : DocumentWindow (name, backgroundColour, buttonsNeeded, putOnDesktop)
{
    selfLookAndFeel = std::make_unique<SelfLookAndFeel>();
    // Installing the look makes the window rebuild its title-bar buttons through it.
    setLookAndFeel (selfLookAndFeel.get());
}

MyDocumentWindow::~MyDocumentWindow()
{
    // No component may still refer to the look when it goes.
    setLookAndFeel (nullptr);
    selfLookAndFeel.reset();
}

void MyDocumentWindow::frameScreen (Component* screen)
{
    // A native title bar would bypass this look's drawing and buttons.
    setUsingNativeTitleBar (false);
    setContentOwned (screen, true);
    // Set after the content, so the window keeps the size it got with the 26-pixel framework bar:
    // a 350 x 350 request makes the window 352 x 378 and leaves the screen 350 x 336.
    setTitleBarHeight (orv::geometry::frame::titleBarHeight);
}

void MyDocumentWindow::SelfLookAndFeel::drawDocumentWindowTitleBar (DocumentWindow& window, Graphics& g, int w,
                                                                    int h, int titleSpaceX, int titleSpaceW,
                                                                    const Image* icon, bool drawTitleTextOnLeft)
{
    if (w * h == 0)
        return;

    const bool isActive = window.isActiveWindow();

    g.setColour (Colour (titleBarFill));
    g.fillRect (0, 0, w, h);

    Font font ((float) h * 0.5f, Font::plain);
    g.setFont (font);

    int textW = font.getStringWidth (window.getName());
    int iconW = 0;
    int iconH = 0;

    if (icon != nullptr)
    {
        iconH = (int) font.getHeight();
        // The icon is scaled to the font's height, keeping its proportions, plus 4 pixels of gap
        // before the text.
        iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    }

    textW = jmin (titleSpaceW, textW + iconW);
    // Centred text may not start left of the title space, and below it may not end past it; its
    // width was already capped to the space.
    int textX = drawTitleTextOnLeft ? titleSpaceX : jmax (titleSpaceX, (w - textW) / 2);

    if (textX + textW > titleSpaceX + titleSpaceW)
        textX = titleSpaceX + titleSpaceW - textW;

    if (icon != nullptr)
    {
        g.setOpacity (isActive ? 1.0f : 0.6f);
        g.drawImageWithin (*icon, textX, (h - iconH) / 2, iconW, iconH, RectanglePlacement::centred, false);
        textX += iconW;
        textW -= iconW;
    }

    // The title colour is fixed: DocumentWindow::textColourId is deliberately not consulted.
    g.setColour (Colour (titleTextColour));
    g.drawText (window.getName(), textX, 0, textW, h, Justification::centredLeft, true);
}

Button* MyDocumentWindow::SelfLookAndFeel::createDocumentWindowButton (int buttonType)
{
    // With no button made for minimise or maximise, the window never has them, so
    // positionDocumentWindowButtons receives null for those two.
    if (buttonType != DocumentWindow::closeButton)
        return nullptr;

    auto* button = new ImageButton (String());
    const auto normal = ImageCache::getFromMemory (BinaryData::close_dark_png, BinaryData::close_dark_pngSize);
    const auto over = ImageCache::getFromMemory (BinaryData::close_light_png, BinaryData::close_light_pngSize);

    // The images rescale to the bounds the button is given, keeping their proportions; hovering
    // shows the light picture.
    button->setImages (false, true, true,
                       normal, 1.0f, Colour (0x00000000),
                       over, 1.0f, Colour (0x00000000),
                       Image(), 1.0f, Colour (0x00000000),
                       0.0f);
    return button;
}

void MyDocumentWindow::SelfLookAndFeel::positionDocumentWindowButtons (DocumentWindow&, int titleBarX,
                                                                       int titleBarY, int titleBarW, int titleBarH,
                                                                       Button* minimiseButton,
                                                                       Button* maximiseButton, Button* closeButton,
                                                                       bool positionTitleBarButtonsOnLeft)
{
    namespace frame = orv::geometry::frame;
    // For a 40-pixel bar a cell is 35 wide and, with buttons on the right, the close cell starts
    // 43 pixels before the bar's end; its picture is 24 x 28, 5 in from the cell's left and 6 from
    // its top.
    const int buttonW = frame::titleBarButtonWidth (titleBarH);
    int x = positionTitleBarButtonsOnLeft ? titleBarX + 4 : frame::rightmostCellX (titleBarX, titleBarW, buttonW);

    if (closeButton != nullptr)
    {
        const auto picture = frame::closeButtonPicture (x, titleBarY, buttonW, titleBarH);
        closeButton->setBounds (picture.x, picture.y, picture.w, picture.h);
        x += positionTitleBarButtonsOnLeft ? buttonW : -(buttonW + buttonW / 4);
    }

    // Swapped so that with buttons on the left the order from the edge is close, minimise,
    // maximise.
    if (positionTitleBarButtonsOnLeft)
        std::swap (minimiseButton, maximiseButton);

    if (maximiseButton != nullptr)
    {
        maximiseButton->setBounds (x, titleBarY, buttonW, titleBarH);
        x += positionTitleBarButtonsOnLeft ? buttonW : -buttonW;
    }

    if (minimiseButton != nullptr)
        minimiseButton->setBounds (x, titleBarY, buttonW, titleBarH);
}
