// zcald's log messages as zcal-log recognises them: each one of the texts
// of platform/log_texts.h, matched against a logged line with its values
// taken out.
#pragma once

#include <string>
#include <vector>

namespace zlog {

enum class Msg {
    kNone = -1,
    kOpenFailed,
    kChipInfoFailed,
    kNotKqb218t,
    kIsKqb218t,
    kRawDataFailed,
    kTemperatureFailed,
    kSetDataFailed,
    kCaliBanner,
    kAccRestart,
    kAozBanner,
    kStartSensor,
    kGetLayoutFailed,
    kLayout,
    kSensorLayoutFailed,
    kLayoutFail,
    kDefaultFaceUp,
    kFailToOpen,
    kDataNumber,
    kLoadSucceeded,
    kLoadedValues,
    kNoMatch,
    kStartCannotOperate,
    kLoadFailed,
    kHandleEnter,
    kHandleTemperature,
    kHandleFarther,
    kHandleWrite,
    kHandleLayoutUnknown,
    kSensorDir,
    kHandleCannotOperate,
    kSaveStepFailed,
    kSaved,
    kAccessFailed,
    kReadReg23Failed,
    kReadReg24Failed,
    kReadReg25Failed,
    kReadReg26Failed,
    kReadAoz,
    kLowHigh,
    kWriteReg23Failed,
    kWriteReg24Failed,
    kRolledBack,
    kRollbackFailed,
    kWroteAoz,
};

// The message |text| is, with the values of its conversions in |values|
// (as text, in order); kNone when it is none of them whole. Whitespace in a
// message matches any run of blanks, none included (viewers turn tabs into
// spaces and trim line ends).
Msg MatchMessage(const std::string &text, std::vector<std::string> *values);

}  // namespace zlog
