// What a program window offers around its page, as a browser window would: the
// entries of the page's context menu and the texts of the find bar. The program
// decides which entries stay and what they are called; the shell knows no language.
#pragma once

#include <cstddef>
#include <string>

namespace solvane {

/// An entry of the context menu the web view offers, by what it does.
enum class ContextAction {
    Other,  // anything the shell cannot name (a submenu of the toolkit's, a new kind of entry)
    Separator,
    Back,
    Forward,
    Stop,
    Reload,
    Copy,
    Cut,
    Paste,
    PasteAsPlainText,
    Delete,
    SelectAll,
    InsertEmoji,
    InputMethods,
    UnicodeControl,
    OpenLink,
    OpenLinkInNewWindow,
    DownloadLink,
    CopyLinkAddress,
    OpenImageInNewWindow,
    DownloadImage,
    CopyImage,
    CopyImageAddress,
    OpenMediaInNewWindow,
    DownloadMedia,
    CopyMediaAddress,
    PlayMedia,
    PauseMedia,
    MuteMedia,
    MediaControls,
    LoopMedia,
    MediaFullscreen,
    SpellingGuess,  // its label is the suggested word
    NoGuessesFound,
    IgnoreSpelling,
    LearnSpelling,
    IgnoreGrammar,
    InspectElement,
};

/// One entry of a context menu: offered by the web view, or to be shown.
struct ContextMenuEntry {
    ContextAction action = ContextAction::Other;
    /// The web view's label when offered; the label to show when returned.
    std::string label;
    /// The position of the offered entry this one shows (ignored for a separator).
    std::size_t offered = 0;
};

/// The texts of the find bar.
struct FindBarTexts {
    std::string placeholder;  // in the empty search field
    std::string next;         // the button to the next match
    std::string previous;     // the button to the previous match
    std::string close;        // the button that closes the bar
    std::string no_match;     // shown when the text is not on the page
    /// Shown with the number of matches in place of "{}".
    std::string matches;
};

}  // namespace solvane
