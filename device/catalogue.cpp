/*
 * Turns a scenario name or path into a parsed Scenario whose "play" events each point at a loaded
 * Recording. A name matching a shipped scenario wins over a file of that name. Otherwise the file
 * is read and parsed. Recordings are looked for beside the scenario file first, then among the
 * shipped recordings.
 */
#include "device/catalogue.h"

#include <errno.h>
#include <string.h>

#include "device/recording.h"

namespace device {

namespace {

// The text of a recording named by a scenario: a file beside the scenario
// file (or at an absolute path), else a shipped recording of that name.
bool ReadRecordingText(const std::string &name, const std::string &origin, std::string *text) {
    // A shipped scenario has no directory on disk, so its recordings come only from the shipped
    // set.
    if (origin != "built-in") {
        std::string path = name;
        size_t slash = origin.find_last_of('/');
        // A relative name is joined to the scenario's directory: origin "runs/a.scn" with "b.csv"
        // gives "runs/b.csv". An origin without a slash leaves the name relative to the working
        // directory.
        if (name[0] != '/' && slash != std::string::npos) {
            path = origin.substr(0, slash + 1) + name;
        }
        // An unreadable file is not an error yet: a shipped recording of the same name may still
        // serve.
        if (ReadWholeFile(path, text)) {
            return true;
        }
    }
    for (const BuiltinScenario &b : BuiltinRecordings()) {
        if (name == b.name) {
            *text = b.text;
            return true;
        }
    }
    return false;
}

// Loads the recording of each "play" event into the scenario's recordings.
bool LoadRecordings(Scenario *sc, std::string *error) {
    for (Event &e : sc->events) {
        ev::Play *play = std::get_if<ev::Play>(&e.what);
        if (play == nullptr) {
            continue;
        }
        Recording rec;
        rec.source = play->file;
        rec.units = play->units;
        std::string text;
        std::string why;
        if (!ReadRecordingText(rec.source, sc->origin, &text)) {
            why = "cannot read recording " + rec.source;
        } else if (!LoadRecording(text,
                                  RecordingFormat{play->rate_hz, play->g_per_unit,
                                                  play->time_column, play->time_unit_s},
                                  &rec, &why)) {
            why = "recording " + rec.source + ": " + why;
        }
        // |why| stays empty only when both reading and loading succeed. Errors carry the play
        // event's line, as ParseScenario's do.
        if (!why.empty()) {
            *error = std::to_string(e.line) + ": " + why;
            return false;
        }
        // The index is taken before push_back, so it names the entry appended next.
        play->recording = static_cast<int>(sc->recordings.size());
        sc->recordings.push_back(rec);
    }
    return true;
}

}  // namespace

bool ReadScenario(const std::string &text, const std::string &origin, Scenario *out,
                  std::string *error) {
    // Recordings are loaded only after a successful parse.
    return ParseScenario(text, origin, out, error) && LoadRecordings(out, error);
}

bool LoadScenario(const std::string &name_or_path, Scenario *out, std::string *error) {
    for (const BuiltinScenario &b : BuiltinScenarios()) {
        if (name_or_path == b.name) {
            std::string err;
            if (!ReadScenario(b.text, "built-in", out, &err)) {
                *error = "built-in scenario " + name_or_path + ":" + err;
                return false;
            }
            // Only shipped scenarios get their name set here.
            out->name = b.name;
            return true;
        }
    }
    std::string text;
    if (!ReadWholeFile(name_or_path, &text)) {
        // A word with no slash or dot is taken as a mistyped built-in name, not a missing file.
        if (name_or_path.find('/') == std::string::npos &&
            name_or_path.find('.') == std::string::npos) {
            *error =
                "unknown scenario '" + name_or_path + "' (zcal-sim --list names the built-in ones)";
        } else {
            *error = "cannot read scenario file " + name_or_path + ": " + strerror(errno);
        }
        return false;
    }
    std::string err;
    if (!ReadScenario(text, name_or_path, out, &err)) {
        *error = name_or_path + ":" + err;
        return false;
    }
    return true;
}

}  // namespace device
