#include "app/browsing.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "core/history.h"
#include "shell/files.h"

namespace solvane {

namespace {

// The file holds a few labels and numbers; anything much larger is not ours.
constexpr std::size_t MAX_ZOOM_FILE_BYTES = 64 * 1024;
constexpr std::string_view ZOOM_TEMP_NAME = ".zoom.json.tmp";

}  // namespace

std::optional<std::filesystem::path> zoom_file_path(Shell& shell)
{
    auto folder = shell.config_dir();
    if (!folder) return std::nullopt;
    return *folder / ZOOM_FILE_NAME;
}

void ZoomMemory::load(Shell& shell)
{
    if (loaded_) return;
    loaded_ = true;
    try {
        if (const auto file = zoom_file_path(shell)) levels_ = read_zoom_file(platform::read_file(*file, MAX_ZOOM_FILE_BYTES).value_or(""));
    } catch (...) {
        levels_.clear();  // a file that cannot be read is no file: every window at the normal size
    }
}

int ZoomMemory::level(Shell& shell, std::string_view label)
{
    std::lock_guard lock(mutex_);
    load(shell);
    const auto found = levels_.find(label);
    return found == levels_.end() ? ZOOM_NORMAL : found->second;
}

void ZoomMemory::remember(Shell& shell, std::string_view label, int percent)
{
    {
        std::lock_guard lock(mutex_);
        load(shell);
        if (percent == ZOOM_NORMAL)
            levels_.erase(std::string(label));
        else
            levels_[std::string(label)] = percent;
    }
    shell.spawn([this, &shell] { write(shell); });
}

void ZoomMemory::write(Shell& shell)
{
    try {
        std::lock_guard writing(write_mutex_);
        std::string text;
        {
            std::lock_guard lock(mutex_);
            text = write_zoom_file(levels_);
        }
        const auto file = zoom_file_path(shell);
        if (!file) return;
        // A write that fails leaves the old file whole; the zoom of this run is still in use.
        (void)platform::replace_file(*file, text, file->parent_path() / ZOOM_TEMP_NAME);
    } catch (...) {
    }
}

int on_zoom(App& app, std::string_view label, ZoomStep step, int current)
{
    const int next = next_zoom(current, step);
    if (next != current || step == ZoomStep::Reset) app.zoom.remember(app.shell, label, next);
    return next;
}

bool on_history_step(App& app, const Url& current, const Url& target)
{
    return may_step_in_history(current, target, app.state.allowed.snapshot());
}

std::optional<std::string_view> context_menu_label(ContextAction action)
{
    using enum ContextAction;
    switch (action) {
    case Back: return "Zurück";
    case Forward: return "Vor";
    case Stop: return "Laden abbrechen";
    case Reload: return "Neu laden";
    case Copy: return "Kopieren";
    case Cut: return "Ausschneiden";
    case Paste: return "Einfügen";
    case PasteAsPlainText: return "Als reinen Text einfügen";
    case Delete: return "Löschen";
    case SelectAll: return "Alles auswählen";
    case InsertEmoji: return "Emoji einfügen";
    case OpenLink: return "Link öffnen";
    case CopyLinkAddress: return "Link-Adresse kopieren";
    case DownloadImage: return "Bild speichern";
    case CopyImage: return "Bild kopieren";
    case CopyImageAddress: return "Bildadresse kopieren";
    case DownloadMedia: return "Medium speichern";
    case CopyMediaAddress: return "Medienadresse kopieren";
    case PlayMedia: return "Abspielen";
    case PauseMedia: return "Anhalten";
    case MuteMedia: return "Ton aus";
    case MediaControls: return "Steuerelemente anzeigen";
    case LoopMedia: return "Wiederholen";
    case MediaFullscreen: return "Vollbild";
    case NoGuessesFound: return "Keine Vorschläge";
    case IgnoreSpelling: return "Ignorieren";
    case LearnSpelling: return "Zum Wörterbuch hinzufügen";
    // Left out: windows and tabs are the program's to open; a linked page saved as a file
    // is no use (a linked file downloads on a click anyway); the inspector is for developers;
    // grammar is not checked; the toolkit's own submenus come in the machine's language.
    case OpenLinkInNewWindow:
    case DownloadLink:
    case OpenImageInNewWindow:
    case OpenMediaInNewWindow:
    case InspectElement:
    case IgnoreGrammar:
    case InputMethods:
    case UnicodeControl:
    case SpellingGuess:  // keeps its word, see context_menu
    case Separator:
    case Other:
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<ContextMenuEntry> context_menu(const std::vector<ContextMenuEntry>& offered)
{
    std::vector<ContextMenuEntry> shown;
    bool separator_pending = false;
    for (std::size_t index = 0; index < offered.size(); ++index) {
        const auto& entry = offered[index];
        if (entry.action == ContextAction::Separator) {
            separator_pending = !shown.empty();
            continue;
        }
        std::string label;
        if (entry.action == ContextAction::SpellingGuess) {
            if (entry.label.empty()) continue;
            label = entry.label;
        } else if (const auto german = context_menu_label(entry.action)) {
            label = *german;
        } else {
            continue;
        }
        if (std::exchange(separator_pending, false)) shown.push_back({ContextAction::Separator, {}, index});
        shown.push_back({entry.action, std::move(label), index});
    }
    return shown;
}

FindBarTexts find_bar_texts()
{
    return {
        .placeholder = "Auf der Seite suchen",
        .next = "Nächster Treffer",
        .previous = "Vorheriger Treffer",
        .close = "Suche schließen",
        .no_match = "Keine Treffer",
        .matches = "{} Treffer",
    };
}

}  // namespace solvane
