// The core's sentences in English.
#include "common/Text.h"

// Built once like the Chinese table, in the same TextId order. Entries ending in a period read as
// whole messages. Those in lower case with no closing period, such as the connect and setting
// reasons, read as phrases rather than sentences.
const std::vector<CatalogueEntry>& EnglishCatalogue() {
    // RefusalOfValue takes six values, %1 to %6, and RefusalOfFile three. The limits in
    // ScpiListenNotHostPort (0 to 65535) and ScpiClientsOutOfRange (1 to 64) are fixed text, so if
    // those limits change, both tables must change with them.
    static const std::vector<CatalogueEntry> catalogue{
        {TextId::ListSeparator, ", "},

        // common: the link
        {TextId::LinkNetworkOpenFailed, "Cannot connect to %1: %2."},
        {TextId::LinkNetworkLost, "The connection dropped while waiting for the reply."},
        {TextId::LinkFine, "Communication is working."},
        {TextId::LinkNoPort, "No serial port is selected."},
        {TextId::LinkNoDeviceForPort, "No device belongs to this port number."},
        {TextId::LinkDeviceMissing, "The serial device does not exist: %1."},
        {TextId::LinkPortBusy, "The serial port is in use by another program."},
        {TextId::LinkAccessDenied, "No permission to open the serial device: %1."},
        {TextId::LinkSettingsRefused, "The serial port refuses the settings (baud rate %1)."},
        {TextId::LinkOpenFailed, "Cannot open the serial port: %1."},
        {TextId::LinkSendFailed, "The command was not sent completely."},
        {TextId::LinkNoReply, "No complete reply arrived within 1 second."},
        {TextId::LinkPortLost, "The serial device was disconnected while waiting for the reply."},
        {TextId::ConnectRefused, "the connection was refused (no service on that port)"},
        {TextId::ConnectTimedOut, "no connection within 1 second"},
        {TextId::ConnectHostUnreachable, "the host cannot be found or reached"},
        {TextId::ConnectNetworkUnreachable, "the network is unreachable"},
        {TextId::SystemError, "system error %1"},

        // common: settings and logs
        {TextId::RefusalOfValue, "%1 [%2] %3=%4: %5; %6."},
        {TextId::RefusalOfFile, "%1: %2; %3."},
        {TextId::SettingNotZeroOrOne, "must be 0 or 1"},
        {TextId::SettingNotWholeNumber, "is not a whole number"},
        {TextId::RecordingStaysOn, "recording stays on"},
        {TextId::LanguageNotOurs, "must be zh, en or system"},
        {TextId::LanguageStaysChinese, "the window speaks Chinese"},
        {TextId::LogDirectoryFailed, "Cannot write the log: cannot create the folder %1: %2"},
        {TextId::LogNameTakenByFile, "a file of that name exists"},
        {TextId::LogFileFailed, "Cannot write the log: cannot write the file %1"},

        // scpi
        {TextId::ScpiServerStaysOff, "the SCPI server stays off"},
        {TextId::ScpiListenNotHostPort, "is not HOST:PORT with a port from 0 to 65535"},
        {TextId::ScpiAllowNotAddress, "%1 is not an address or an address/prefix block"},
        {TextId::ScpiClientsOutOfRange, "is not a whole number from 1 to 64"},
        {TextId::ScpiListening, "SCPI server listening on %1 port %2"},
        {TextId::ScpiListenFailed, "The SCPI server cannot listen on %1 port %2: %3"},
        {TextId::ScpiClientRefused, "SCPI: refused a connection from %1 (not in allow=)"},
        {TextId::ScpiClientsFull, "SCPI: refused a connection from %1 (%2 clients already)"},
    };
    // Every TextId listed here also appears in the Chinese table, so each text has both languages.
    return catalogue;
}
