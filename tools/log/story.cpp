/*
 * Rebuilds a Story from zcald's lines in log order. Each line's text is matched to a known
 * message, and a Builder turns the matched messages into processes, events, trim and temperature
 * points, and flags. BuildStory first scans all lines for times, then feeds every line to the
 * Builder, calls Finish, and then runs two passes over the finished story, one for rapid
 * programmings and one for restart loops. The Builder keeps state across lines: the open handling
 * of one settled offset, how the start-up restore is going, the last failed register step and save
 * step, and the trim field left by the previous process, so that a restart which loses it can be
 * flagged.
 */
#include "tools/log/story.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gsensor/registers.h"
#include "tools/log/messages.h"

namespace zlog {

namespace {

std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Output longer than the 512-byte buffer is cut short by vsnprintf rather than overflowing.
std::string Format(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// No end pointer is checked, so text that is not a number gives 0. Base 16 is used for register
// values printed in hex.
int Int(const std::string &v, int base = 10) {
    return static_cast<int>(strtol(v.c_str(), nullptr, base));
}

int Field(int low, int high) {
    // Both register values are cut to their low 8 bits before GsensorAozField combines them.
    return GsensorAozField(static_cast<uint8_t>(low), static_cast<uint8_t>(high));
}

// These four messages end zcald's start check. When one arrives while the current process already
// has a start result, Line treats it as a new process.
bool IsStart(Msg m) {
    return m == Msg::kOpenFailed || m == Msg::kChipInfoFailed || m == Msg::kNotKqb218t ||
           m == Msg::kIsKqb218t;
}

// One settled offset being handled: from "go into AccAozHandle" to its
// outcome (refusal, failure, or the save after a programming).
struct Handling {
    // Set only by kHandleEnter. Refused and Failed ignore their lines while this is false.
    bool open = false;
    bool programmed = false;
    // Points into log.zcald, which outlives the Builder inside BuildStory. Handling events are
    // dated at this line.
    const LogLine *line = nullptr;
    double offset = kUnknown, temperature = kUnknown;
    int before = kUnknown, after = kUnknown, low = kUnknown, high = kUnknown;
    std::string step;  // the register step that failed
};

// Holds the story by reference. Line must be called for every zcald line in log order, and Finish
// once after the last one.
class Builder {
  public:
    explicit Builder(Story *s) : s_(*s) {}

    void Line(const LogLine &l) {
        std::vector<std::string> v;
        Msg m = MatchMessage(l.text, &v);
        if (m == Msg::kNone) {
            s_.unknown.push_back({l.line_no, l.text, "a zcald line that is no known message"});
            return;
        }
        // A new process starts when there is none yet, when the line's pid is known and differs
        // from the current one, or when a start message repeats. For example, a brief log without
        // pids (pid -1) that has two "is KQB218T" lines in a row yields two processes.
        if (s_.processes.empty() || (l.pid >= 0 && l.pid != s_.processes.back().pid) ||
            (IsStart(m) && s_.processes.back().start != "?")) {
            NewProcess(l);
        }
        Process &p = s_.processes.back();
        switch (m) {
            case Msg::kIsKqb218t:
                p.start = "ok";
                Add(l, "start", "zcald started: the chip is a KQB218T", true);
                break;
            case Msg::kOpenFailed:
                StartFailed(l, "no node", "/dev/gsensor could not be opened; zcald exits");
                break;
            case Msg::kChipInfoFailed:
                StartFailed(l, "chip info failed", "the identification read failed; zcald exits");
                break;
            case Msg::kNotKqb218t:
                StartFailed(l, "not the chip", "the chip is not a KQB218T; zcald exits");
                break;
            case Msg::kStartSensor:
                // Resets restore tracking. The reason stays "no file" unless an empty-file or
                // failed-open message changes it before the restore outcome arrives.
                in_start_ = true;
                loaded_ = false;
                load_reason_ = "no file";
                step_.clear();
                break;
            case Msg::kFailToOpen:
            case Msg::kSaveStepFailed:
                // v[0] names the function that failed. A SaveAOZData failure is kept for the next
                // kSaved line, where it marks that save as failed; during start-up any other
                // failure means no file to load.
                if (v[0] == "SaveAOZData") {
                    save_failed_ = m == Msg::kFailToOpen ? "open " + v[1] : v[1] + " " + v[2];
                } else if (in_start_) {
                    load_reason_ = "no file";
                }
                break;
            case Msg::kDataNumber:
                load_reason_ = "empty file";
                break;
            case Msg::kLoadedValues:
                loaded_ = true;
                loaded_temp_ = atof(v[0].c_str());
                loaded_low_ = Int(v[1]);
                loaded_high_ = Int(v[2]);
                break;
            case Msg::kLoadFailed:
                Restored(l, load_reason_, kUnknown);
                break;
            case Msg::kNoMatch:
                // The file is deleted when it does not fit; after a failed
                // register read it stays.
                Restored(l, step_.empty() ? "file deleted" : "register failure", kUnknown);
                break;
            case Msg::kStartCannotOperate:
                Restored(l, "register failure", kUnknown);
                break;
            case Msg::kAccessFailed:
                step_ = "access step failed (" + v[0] + ")";
                break;
            case Msg::kReadReg23Failed:
            case Msg::kReadReg24Failed:
            case Msg::kReadReg25Failed:
            case Msg::kReadReg26Failed:
                // Relies on the four read messages being consecutive in Msg. For example,
                // kReadReg25Failed is 2 past kReadReg23Failed, so 23 + 2 prints as "0x25" after
                // the literal "0x".
                step_ = Format("read of 0x%d failed (%s)",
                               23 + static_cast<int>(m) - static_cast<int>(Msg::kReadReg23Failed),
                               v[0].c_str());
                break;
            case Msg::kWriteReg23Failed:
                step_ = "write of 0x23 failed (" + v[0] + ")";
                break;
            case Msg::kWriteReg24Failed:
                step_ = "write of 0x24 failed (" + v[0] + ")";
                break;
            case Msg::kWroteAoz:
                // During start-up the write is the restore. Otherwise it counts only inside an
                // open handling, and a write seen outside both is ignored.
                if (in_start_) {
                    Restored(l, "restored", Field(Int(v[0], 16), Int(v[1], 16)));
                } else if (h_.open) {
                    Programmed(l, Int(v[0], 16), Int(v[1], 16));
                }
                break;
            case Msg::kHandleEnter:
                // Drops any handling that never reached an outcome and clears the failed step and
                // the save failure, so they are not blamed on this offset.
                CloseHandling();
                h_ = Handling();
                h_.open = true;
                h_.line = &l;
                step_.clear();
                save_failed_.clear();
                p.settled++;
                break;
            case Msg::kHandleTemperature:
                // The temperature is recorded before the refusal, so it is plotted even when no
                // handling is open and Refused does nothing.
                Temperature(l, atof(v[0].c_str()));
                Refused(l, Format("refused: %.3f C is outside 0..50 C", atof(v[0].c_str())));
                break;
            case Msg::kHandleFarther:
                Temperature(l, atof(v[0].c_str()));
                Refused(
                    l,
                    Format(
                        "refused: %.3f C is farther from 25 C than the last programming's %.3f C",
                        atof(v[0].c_str()), atof(v[1].c_str())));
                break;
            case Msg::kHandleWrite:
                h_.offset = atof(v[0].c_str());
                h_.temperature = atof(v[1].c_str());
                Temperature(l, h_.temperature);
                break;
            case Msg::kHandleLayoutUnknown:
                Refused(l, "refused: layout " + v[0] + " unknown, nothing written");
                break;
            case Msg::kReadAoz:
                h_.before = Int(v[0]);
                Trim(l, h_.before);
                break;
            case Msg::kLowHigh:
                // v[1] is not used here; the field is computed from the low and high values alone.
                h_.low = Int(v[0]);
                h_.high = Int(v[2]);
                h_.after = Field(h_.low, h_.high);
                break;
            case Msg::kRolledBack:
                RolledBack(l, true, "0x23 written back to 0x" + v[0]);
                break;
            case Msg::kRollbackFailed:
                RolledBack(l, false, "0x23 could not be written back (" + v[0] + ")");
                break;
            case Msg::kHandleCannotOperate:
                Failed(l);
                break;
            case Msg::kSaved:
                Saved(l, v);
                break;
            case Msg::kAccRestart:
                p.engine_restarts++;
                break;
            case Msg::kRawDataFailed:
            case Msg::kTemperatureFailed:
            case Msg::kSetDataFailed:
                p.driver_faults++;
                break;
            // Banners and layout messages add nothing to the story.
            default:
                break;
        }
    }

    // An unfinished handling at the end of the log is discarded without an event.
    void Finish() { CloseHandling(); }

  private:
    Story &s_;
    Handling h_;
    bool in_start_ = false;
    bool loaded_ = false;
    double loaded_temp_ = 0;
    int loaded_low_ = 0, loaded_high_ = 0;
    std::string load_reason_;
    std::string step_;
    std::string save_failed_;
    int field_ = kUnknown;  // the chip's trim field as far as the log tells
    // What the processes before the current one left: the trim field, and
    // whether that process's last save failed.
    int carried_field_ = kUnknown;
    bool carried_save_failed_ = false;
    // The outcome of the current process's latest save, passed on when the next process starts.
    bool last_save_failed_ = false;
    // Set when a process starts with a carried field, so that its first restore outcome, and only
    // that one, is compared with that field.
    bool pending_restore_check_ = false;

    // The returned reference points into s_.events and is only valid until the next event is
    // pushed. Callers fill it in at once.
    Event &Add(const LogLine &l, const char *kind, const std::string &text, bool ok) {
        Event e;
        e.line_no = l.line_no;
        e.t = l.t;
        e.time_text = l.time_text;
        e.process = static_cast<int>(s_.processes.size()) - 1;
        e.kind = kind;
        e.text = text;
        e.ok = ok;
        s_.events.push_back(e);
        return s_.events.back();
    }

    void AddFlag(const LogLine &l, const char *kind, const std::string &text) {
        s_.flags.push_back({kind, l.line_no, l.time_text, text});
    }

    void NewProcess(const LogLine &l) {
        CloseHandling();
        // The carried values change only when the ending process knew its field. For example,
        // process A leaves field 5 and process B never reads the trim; process C is still compared
        // against 5.
        if (!s_.processes.empty() && field_ != kUnknown) {
            carried_field_ = field_;
            carried_save_failed_ = last_save_failed_;
        }
        Process p;
        p.pid = l.pid;
        p.line_no = l.line_no;
        p.t = l.t;
        p.time_text = l.time_text;
        s_.processes.push_back(p);
        in_start_ = false;
        last_save_failed_ = false;
        pending_restore_check_ = carried_field_ != kUnknown;
        // A new process does not know the chip's trim until it reads or
        // writes it; the chip kept it unless power went, which the log
        // cannot tell.
        field_ = kUnknown;
    }

    void StartFailed(const LogLine &l, const char *what, const char *text) {
        s_.processes.back().start = what;
        Add(l, "start", text, false);
    }

    // Only "restored" counts as ok. Every other text begins with "no trim restored: ", which the
    // trim-lost flag strips off to reuse the reason. For example, a carried field of 12 and a
    // restored field of 10 raise a flag, as does any failed restore after a carried field.
    void Restored(const LogLine &l, const std::string &how, int field) {
        in_start_ = false;
        Process &p = s_.processes.back();
        p.restore = how;
        p.restored_field = field;
        std::string text;
        bool ok = how == "restored";
        if (ok) {
            text = Format("restored the trim: field %d (file: %.6f C, 0x23=0x%02X, 0x24=0x%02X)",
                          field, loaded_temp_, loaded_low_ & 0xFF, loaded_high_ & 0xFF);
            Trim(l, field);
        } else if (how == "no file" || how == "empty file") {
            text = "no trim restored: " + how;
        } else if (how == "file deleted") {
            text = Format(
                "no trim restored: the file (0x23=0x%02X, 0x24=0x%02X) does not fit the chip and "
                "was deleted",
                loaded_low_ & 0xFF, loaded_high_ & 0xFF);
        } else {
            text = "no trim restored: " + step_;
        }
        Add(l, "restore", text, ok);
        if (pending_restore_check_) {
            pending_restore_check_ = false;
            const char *why = carried_save_failed_ ? " (its last save had failed)" : "";
            if (!ok) {
                AddFlag(
                    l, "trim-lost",
                    Format("trim lost at a restart: %s, while the process before left field %d%s",
                           text.substr(strlen("no trim restored: ")).c_str(), carried_field_, why));
            } else if (field != carried_field_) {
                AddFlag(l, "trim-lost",
                        Format("trim lost at a restart: restored field %d, while the process "
                               "before left field %d%s",
                               field, carried_field_, why));
            }
        }
    }

    // Points are added only when the field changes, or for the very first one, so the trim list is
    // a step series. field_ is always updated.
    void Trim(const LogLine &l, int field) {
        if (field != field_ || s_.trim.empty()) {
            s_.trim.push_back({l.t, static_cast<double>(field), l.line_no});
        }
        field_ = field;
    }

    void Temperature(const LogLine &l, double c) { s_.temperature.push_back({l.t, c, l.line_no}); }

    // The event takes the time and line of the handling's enter line, not of its outcome line, so
    // it is timed when the offset was first handled.
    Event &AddHandling(const LogLine &l, const char *kind, const std::string &text, bool ok) {
        Event &e = Add(l, kind, text, ok);
        if (h_.line) {
            e.line_no = h_.line->line_no;
            e.t = h_.line->t;
            e.time_text = h_.line->time_text;
        }
        e.offset_g = h_.offset;
        e.temperature_c = h_.temperature;
        e.field_before = h_.before;
        e.field_after = h_.after;
        return e;
    }

    void Refused(const LogLine &l, const std::string &text) {
        if (!h_.open) {
            return;
        }
        s_.processes.back().refused++;
        AddHandling(l, "refused", text, false);
        // Closing the handling makes later lines of this offset, such as a kHandleCannotOperate,
        // count nothing.
        h_ = Handling();
    }

    void Failed(const LogLine &l) {
        if (!h_.open) {
            return;
        }
        s_.processes.back().failed++;
        AddHandling(
            l, "failed",
            Format("programming failed: %s%s", step_.empty() ? "register access" : step_.c_str(),
                   h_.offset != kUnknown
                       ? Format(" (offset %+.4f g at %.3f C)", h_.offset, h_.temperature).c_str()
                       : ""),
            false);
        h_ = Handling();
    }

    // Counts and flags even when no handling is open, and leaves the handling open.
    void RolledBack(const LogLine &l, bool ok, const std::string &how) {
        s_.processes.back().rollbacks++;
        AddHandling(l, "rollback",
                    "register 0x24 failed after 0x23 was written: " + how +
                        (ok ? "; the trim is as before" : "; the chip may hold half a programming"),
                    ok);
        AddFlag(l, "rollback",
                ok ? "a programming was rolled back (0x24 could not be written)"
                   : "a roll-back failed: the chip may hold half a programming");
        if (!ok && h_.before != kUnknown && h_.low != kUnknown) {
            // 0x23 holds the new low bits, 0x24 the old high ones.
            Trim(l, Field(h_.low, (h_.before >> 6) & 0x07));
        }
    }

    // The big-step flag is dated at the handling's enter line. For example, going from field 10 to
    // 13 moves 3 steps, which is more than kBigStep = 2 and is flagged; going to 12 is not.
    void Programmed(const LogLine &l, int low, int high) {
        Process &p = s_.processes.back();
        p.programmed++;
        h_.programmed = true;
        h_.after = Field(low, high);
        std::string text = "programmed";
        if (h_.offset != kUnknown) {
            text += Format(" offset %+.4f g at %.3f C", h_.offset, h_.temperature);
        }
        text += ": field ";
        text += h_.before != kUnknown ? std::to_string(h_.before) + " -> " : "";
        text += std::to_string(h_.after) +
                Format(" (0x23=0x%02X, 0x24=0x%02X)", low & 0xFF, high & 0xFF);
        AddHandling(l, "programmed", text, true);
        Trim(l, h_.after);
        if (h_.before != kUnknown && abs(h_.after - h_.before) > kBigStep) {
            AddFlag(*h_.line, "big-step",
                    Format("the trim moved by %d steps at once (field %d -> %d)",
                           abs(h_.after - h_.before), h_.before, h_.after));
        }
    }

    // v[0] is the temperature text, and v[1] and v[2] are the register values in decimal. e is
    // written after Add and before anything else is pushed to events, because AddFlag appends only
    // to flags.
    void Saved(const LogLine &l, const std::vector<std::string> &v) {
        Process &p = s_.processes.back();
        p.saves++;
        bool ok = save_failed_.empty();
        std::string text = Format("saved %s C, 0x23=%d, 0x24=%d", v[0].c_str(), atoi(v[1].c_str()),
                                  atoi(v[2].c_str()));
        // A failed flush of the folder comes after the rename: the new line is
        // in the file, but a power cut may still bring back the one before.
        const bool folder = save_failed_.compare(0, 6, "fsync ") == 0 &&
                            save_failed_.find("lookupaoz") == std::string::npos;
        Event &e =
            Add(l, "save",
                ok ? text
                   : "save FAILED (fail to " + save_failed_ + "): " + text +
                         (folder ? " is in the file, but a power cut may bring back the line before"
                                 : " did not reach the file; a restart restores the line before"),
                ok);
        e.temperature_c = atof(v[0].c_str());
        if (!ok) {
            p.failed_saves++;
            AddFlag(l, "failed-save", "a save failed: fail to " + save_failed_);
        }
        last_save_failed_ = !ok;
        save_failed_.clear();
        h_ = Handling();
    }

    void CloseHandling() { h_ = Handling(); }
};

// Programmed events form runs in which each comes less than kRapidGapS after the one before, and
// each run is flagged at most once, when it spans kRapidSpanS. For example, programmings every 50
// s from 0 s reach 3600 s at their 73rd and raise the flag; a gap of 60 s or more starts a new
// run.
void FlagRapid(Story *s) {
    if (!s->timed) {
        return;
    }
    const Event *first = nullptr, *prev = nullptr;
    bool flagged = false;
    int count = 0;
    for (const Event &e : s->events) {
        if (e.kind != "programmed" || e.t < 0) {
            continue;
        }
        if (!prev || e.t - prev->t >= kRapidGapS) {
            first = &e;
            flagged = false;
            count = 0;
        }
        count++;
        prev = &e;
        if (!flagged && e.t - first->t >= kRapidSpanS) {
            flagged = true;
            s->flags.push_back(
                {"rapid", e.line_no, e.time_text,
                 Format("programmings less than a minute apart for an hour: %d from %s to %s",
                        count, first->time_text.c_str(), e.time_text.c_str())});
        }
    }
}

// Two tests. The first counts failed starts in a row, where processes with an unknown start are
// skipped without resetting the count; it flags only when the count equals kFailedStartsLoop, so a
// longer run is flagged once. The second slides a window over process times: starts at 0, 100,
// 200, 300 and 400 s give n = 5 at the fifth, which is flagged once until the window moves on. n
// counts every process in the index range, including skipped ones.
void FlagRestartLoop(Story *s) {
    int failed_in_row = 0;
    size_t window_start = 0;
    bool flagged_window = false;
    for (size_t i = 0; i < s->processes.size(); i++) {
        const Process &p = s->processes[i];
        if (p.start == "?") {
            continue;
        }
        failed_in_row = p.start == "ok" ? 0 : failed_in_row + 1;
        if (failed_in_row == kFailedStartsLoop) {
            s->flags.push_back({"restart-loop", p.line_no, p.time_text,
                                Format("restart loop: %d starts in a row failed (%s)",
                                       failed_in_row, p.start.c_str())});
        }
        if (!s->timed || p.t < 0) {
            continue;
        }
        while (p.t - s->processes[window_start].t > kStartsLoopWindowS) {
            window_start++;
            flagged_window = false;
        }
        int n = static_cast<int>(i - window_start + 1);
        if (n >= kStartsLoop && !flagged_window) {
            flagged_window = true;
            s->flags.push_back({"restart-loop", p.line_no, p.time_text,
                                Format("restart loop: %d starts within %.0f minutes", n,
                                       kStartsLoopWindowS / 60)});
        }
    }
}

}  // namespace

// The first pass sets timed and t_end, the last known time, before the Builder runs. Flags end up
// grouped by pass, Builder flags first, rather than in line order.
Story BuildStory(const ReadLog &log) {
    Story s;
    for (const LogLine &l : log.zcald) {
        s.timed = s.timed || l.t >= 0;
        s.t_end = l.t >= 0 ? l.t : s.t_end;
    }
    Builder b(&s);
    for (const LogLine &l : log.zcald) {
        b.Line(l);
    }
    b.Finish();
    FlagRapid(&s);
    FlagRestartLoop(&s);
    return s;
}

}  // namespace zlog
