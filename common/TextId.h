#pragma once
// The identifiers of the core's sentences (common/Text.h); each has a text in every catalogue.
// Grouped by the layer that says them; append within a group.

#include <cstdint>

enum class TextId : std::uint16_t {
    // Shared words
    ListSeparator,

    // common: the link
    LinkNetworkOpenFailed,
    LinkNetworkLost,
    LinkFine,
    LinkNoPort,
    LinkNoDeviceForPort,
    LinkDeviceMissing,
    LinkPortBusy,
    LinkAccessDenied,
    LinkSettingsRefused,
    LinkOpenFailed,
    LinkSendFailed,
    LinkNoReply,
    LinkPortLost,
    ConnectRefused,
    ConnectTimedOut,
    ConnectHostUnreachable,
    ConnectNetworkUnreachable,
    SystemError,

    // common: settings and logs
    RefusalOfValue,
    RefusalOfFile,
    SettingNotZeroOrOne,
    SettingNotWholeNumber,
    RecordingStaysOn,
    LanguageNotOurs,
    LanguageStaysChinese,
    LogDirectoryFailed,
    LogNameTakenByFile,
    LogFileFailed,

    // drivers

    // worker

    // publish

    // record

    // review

    // sequence

    // session

    // station

    // scpi
    ScpiServerStaysOff,
    ScpiListenNotHostPort,
    ScpiAllowNotAddress,
    ScpiClientsOutOfRange,
    ScpiListening,
    ScpiListenFailed,
    ScpiClientRefused,
    ScpiClientsFull,

    // Keep last: the number of identifiers.
    Count
};
