/*
 * Recognises zcald's message texts. MatchMessage tries each entry of the ordered kKnown table with
 * Matches, a small scanf-like matcher that walks format and text together and hands each
 * conversion to TakeValue to cut out the value's characters. The first format that uses up the
 * whole text wins, and its id and captured values are returned.
 */
#include "tools/log/messages.h"

#include <ctype.h>

#include "platform/log_texts.h"

namespace zlog {

namespace {

struct Known {
    Msg id;
    const char *format;
};

// Longer and more specific texts first where two could match one line:
// "fail to open" before the general "fail to <step>".
const Known kKnown[] = {
    {Msg::kOpenFailed, ZCAL_LOG_OPEN_FAILED},
    {Msg::kChipInfoFailed, ZCAL_LOG_CHIP_INFO_FAILED},
    {Msg::kNotKqb218t, ZCAL_LOG_NOT_KQB218T},
    {Msg::kIsKqb218t, ZCAL_LOG_IS_KQB218T},
    {Msg::kRawDataFailed, ZCAL_LOG_RAW_DATA_FAILED},
    {Msg::kTemperatureFailed, ZCAL_LOG_TEMPERATURE_FAILED},
    {Msg::kSetDataFailed, ZCAL_LOG_SET_DATA_FAILED},
    {Msg::kCaliBanner, ZCAL_LOG_CALI_BANNER},
    {Msg::kAccRestart, ZCAL_LOG_ACC_RESTART},
    {Msg::kAozBanner, ZCAL_LOG_AOZ_BANNER},
    {Msg::kStartSensor, ZCAL_LOG_START_SENSOR},
    {Msg::kGetLayoutFailed, ZCAL_LOG_GET_LAYOUT_FAILED},
    {Msg::kLayout, ZCAL_LOG_LAYOUT},
    {Msg::kSensorLayoutFailed, ZCAL_LOG_SENSOR_LAYOUT_FAILED},
    {Msg::kLayoutFail, ZCAL_LOG_LAYOUT_FAIL},
    {Msg::kDefaultFaceUp, ZCAL_LOG_DEFAULT_FACE_UP},
    {Msg::kFailToOpen, ZCAL_LOG_FAIL_TO_OPEN},
    {Msg::kDataNumber, ZCAL_LOG_DATA_NUMBER},
    {Msg::kLoadSucceeded, ZCAL_LOG_LOAD_SUCCEEDED},
    {Msg::kLoadedValues, ZCAL_LOG_LOADED_VALUES},
    {Msg::kNoMatch, ZCAL_LOG_NO_MATCH},
    {Msg::kStartCannotOperate, ZCAL_LOG_START_CANNOT_OPERATE},
    {Msg::kLoadFailed, ZCAL_LOG_LOAD_FAILED},
    {Msg::kHandleEnter, ZCAL_LOG_HANDLE_ENTER},
    {Msg::kHandleTemperature, ZCAL_LOG_HANDLE_TEMPERATURE},
    {Msg::kHandleFarther, ZCAL_LOG_HANDLE_FARTHER},
    {Msg::kHandleWrite, ZCAL_LOG_HANDLE_WRITE},
    {Msg::kHandleLayoutUnknown, ZCAL_LOG_HANDLE_LAYOUT_UNKNOWN},
    {Msg::kSensorDir, ZCAL_LOG_SENSOR_DIR},
    {Msg::kHandleCannotOperate, ZCAL_LOG_HANDLE_CANNOT_OPERATE},
    {Msg::kSaveStepFailed, ZCAL_LOG_SAVE_STEP_FAILED},
    {Msg::kSaved, ZCAL_LOG_SAVED},
    {Msg::kAccessFailed, ZCAL_LOG_ACCESS_FAILED},
    {Msg::kReadReg23Failed, ZCAL_LOG_READ_REG23_FAILED},
    {Msg::kReadReg24Failed, ZCAL_LOG_READ_REG24_FAILED},
    {Msg::kReadReg25Failed, ZCAL_LOG_READ_REG25_FAILED},
    {Msg::kReadReg26Failed, ZCAL_LOG_READ_REG26_FAILED},
    {Msg::kReadAoz, ZCAL_LOG_READ_AOZ},
    {Msg::kLowHigh, ZCAL_LOG_LOW_HIGH},
    {Msg::kWriteReg23Failed, ZCAL_LOG_WRITE_REG23_FAILED},
    {Msg::kWriteReg24Failed, ZCAL_LOG_WRITE_REG24_FAILED},
    {Msg::kRolledBack, ZCAL_LOG_ROLLED_BACK},
    {Msg::kRollbackFailed, ZCAL_LOG_ROLLBACK_FAILED},
    {Msg::kWroteAoz, ZCAL_LOG_WROTE_AOZ},
};

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value of one conversion at |t|[*i]: its characters, or false. A
// string ends at a blank or at |stop|, the format's next character.
bool TakeValue(char conv, char stop, const std::string &t, size_t *i, std::string *out) {
    size_t s = *i, j = *i;
    if (conv == 's') {
        // For the format "%s," the stop is ',', so "abc,def" yields "abc"; a blank ends the value
        // as well.
        while (j < t.size() && !Blank(t[j]) && t[j] != stop) {
            j++;
        }
    } else if (conv == 'd' || conv == 'f') {
        // A sign alone is no number: the digit count below must still be above zero.
        if (j < t.size() && (t[j] == '-' || t[j] == '+')) {
            j++;
        }
        size_t digits = j;
        while (j < t.size() &&
               (isdigit(static_cast<unsigned char>(t[j])) ||
                (conv == 'f' && (t[j] == '.' || isalpha(static_cast<unsigned char>(t[j])))))) {
            j++;
        }
        if (j == digits) {
            return false;
        }
    } else {  // x
        while (j < t.size() && isxdigit(static_cast<unsigned char>(t[j]))) {
            j++;
        }
    }
    // An empty value never matches, so %s and %x need at least one character.
    if (j == s) {
        return false;
    }
    *out = t.substr(s, j - s);
    *i = j;
    return true;
}

bool Matches(const char *format, const std::string &t, std::vector<std::string> *values) {
    values->clear();
    size_t i = 0;
    // Leading blanks in the text, and leading spaces in the format, are ignored.
    while (i < t.size() && Blank(t[i])) {
        i++;
    }
    const char *f = format;
    while (*f == ' ') {
        f++;
    }
    while (*f) {
        // Any run of blanks in the format matches any run of blanks in the text, including none.
        if (Blank(*f)) {
            while (Blank(*f)) {
                f++;
            }
            while (i < t.size() && Blank(t[i])) {
                i++;
            }
            continue;
        }
        if (*f == '%') {
            f++;
            while (*f == '0') {
                f++;
            }
            std::string v;
            // The format character after the conversion letter is passed as the stop for %s.
            if (!*f || !TakeValue(*f, f[1], t, &i, &v)) {
                return false;
            }
            values->push_back(v);
            // Steps past the conversion letter; the stop character itself is then matched
            // literally.
            f++;
            continue;
        }
        if (i >= t.size() || t[i] != *f) {
            return false;
        }
        i++;
        f++;
    }
    while (i < t.size() && Blank(t[i])) {
        i++;
    }
    // Only trailing blanks may remain: a text with more, or one that ends early, does not match,
    // and this is how a wrapped part is told apart.
    return i == t.size();
}

}  // namespace

Msg MatchMessage(const std::string &text, std::vector<std::string> *values) {
    for (const Known &k : kKnown) {
        if (Matches(k.format, text, values)) {
            return k.id;
        }
    }
    // A failed Matches can leave partial captures behind; they are cleared here, so kNone comes
    // with no values.
    values->clear();
    return Msg::kNone;
}

}  // namespace zlog
