#include "core/i18n/language_dictionary.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include "core/common/text_format.h"
#include "core/i18n/window_texts.h"

namespace norvane {
namespace {

// Entry n is text number n. The misspellings are the texts users have always seen; keep them.
constexpr std::string_view kBuiltInTexts[] = {
    /*  0 */ "Available Language",
    /*  1 */ "Add",
    /*  2 */ "OK",
    /*  3 */ "Cancel",
    /*  4 */ "Edit",
    /*  5 */ "Elapsed time:",
    /*  6 */ "Minute",
    /*  7 */ "Hour",
    /*  8 */ "Day",
    /*  9 */ "Week",
    /* 10 */ "Month",
    /* 11 */ "Year",
    /* 12 */ "Status",
    /* 13 */ "Running",
    /* 14 */ "Stopped",
    /* 15 */ "Stop",
    /* 16 */ "Save",
    /* 17 */ "Save as",
    /* 18 */ "Load",
    /* 19 */ "Exit",
    /* 20 */ "Help",
    /* 21 */ "Start",
    /* 22 */ "About",
    /* 23 */ "Spectrum",
    /* 24 */ "Peak",
    /* 25 */ "Eualization",
    /* 26 */ "Oscilloscope",
    /* 27 */ "Total",
    /* 28 */ "No enough data",
    /* 29 */ "",
    /* 30 */ "",
    /* 31 */ "",
    /* 32 */ "",
    /* 33 */ "Activity",
    /* 34 */ "(Estimate)",
    /* 35 */ "Norvane Geiger Muller Counter Data Logger",
    /* 36 */ "CPM",
    /* 37 */ "Language",
    /* 38 */ "",
    /* 39 */ "Setting",
    /* 40 */ "Sensitivity Adjustment",
    /* 41 */ "To Default",
    /* 42 */ "This feature only available on Norvane Geiger Muller Counter",
    /* 43 */ "Saved",
    /* 44 */ "Start a new session?",
    /* 45 */ "Period",
    /* 46 */ "File type",
    /* 47 */ "Auto Save",
    /* 48 */ "Restart Counter",
    /* 49 */ "Date",
    /* 50 */ "Time",
    /* 51 */ "Second",
    /* 52 */ "Calibrate",
    /* 53 */ "Mic. Volume",
    /* 54 */ "Gain",
    /* 55 */ "Software:",
    /* 56 */ "Support:",
    /* 57 */ "Threshold:",
    /* 58 */ "Test",
    /* 59 */ "Passive Mode",
    /* 60 */ "User",
    /* 61 */ "Upload",
    /* 62 */ "Port",
    /* 63 */ "Password",
    /* 64 */ "Host Name",
    /* 65 */ "Account",
    /* 66 */ "Path on server",
    /* 67 */ "We are going to select a file to upload.",
    /* 68 */ "Download",
    /* 69 */ "Auto FTP Upload",
    /* 70 */ "FTP Setting",
    /* 71 */ "Note: Auto FTP upload the last auto saved HTM file to above path and name.",
    /* 72 */ "Firewall",
    /* 73 */ "Logon failed",
    /* 74 */ "Network error",
    /* 75 */ "File error",
    /* 76 */ "Unable to create connection",
    /* 77 */ "Unable to connect to server",
    /* 78 */ "Unable to open the local file",
    /* 79 */ "Use my file name",
    /* 80 */ "Use auto file name",
    /* 81 */ "File name on server",
    /* 82 */ "Average",
    /* 83 */ "Other",
    /* 84 */ "CPM Average Period",
    /* 85 */ "Color",
    /* 86 */ "File",
    /* 87 */ "",
    /* 88 */ "",
    /* 89 */ "",
    /* 90 */ "Data file not saved yet.",
};
// The texts dictionary files have always had.
static_assert(std::size(kBuiltInTexts) == 91);
constexpr int kFirstWindowText = 100;

// The window's and its dialogs' own texts. An "&" marks a caption's Alt key; "%1" and "%2" are
// filled in by the window. Numbers without a text here hold an empty one.
struct NumberedText {
  int number;
  std::string_view text;
};
constexpr NumberedText kWindowTexts[] = {
    {100, "Co&nnect"},
    {101, "Disco&nnect"},
    {102, "Do&wnload"},
    {103, "&Realtime Monitoring"},
    {104, "D&emo Mode"},
    {105, "No data loaded."},
    {106, "&Play"},
    {107, "S&top"},
    {108, "Web map submission"},
    {109, "Save &History Data As..."},
    {110, "&Save Realtime Data..."},
    {111, "Long-term &Chart"},
    {112, "Download Scree&nshot"},
    {113, "Auto &Detect"},
    {114, "Serial &Port"},
    {115, "Time,Wifi,Server and &Others"},
    {116, "&Terminal"},
    {117, "&map setup"},
    {118, "Con&figuration"},
    {119, "P&ublishing..."},
    {120, "&Other Language File..."},
    {121, "Select"},
    {122, "(not present)"},
    {123, "This feature is not available on this model."},
    {124, "The counter is busy with another operation. Please try again when it has finished."},
    {125, "Save As"},
    {126, "Heartbeat started.."},
    {127, "DEMO Mode!!!"},
    {128, "Realtime monitoring started."},
    {129, "Heartbeat stopped.."},
    {130, "The counter is not answering."},
    {131, "The counter is lost; looking for it again."},
    {132, "The connection to the counter on COM%1 was lost. Check the cable and the counter, then connect again."},
    {133, "Playing...."},
    {134, "Play ended!"},
    {135, "Load Data"},
    {136, "Save History Data As"},
    {137, "Save Realtime Data"},
    {138, "The recording could not be saved to %1: %2"},
    {139, "Save Screenshot"},
    {140, "SSID:"},
    {141, "Password:"},
    {142, "Website:"},
    {143, "URL:"},
    {144, "User ID:"},
    {145, "ZQTmap's Geiger Counter or Radon Device ID:"},
    {146, "Period:"},
    {150, "Save .CSV File Use Semicolon (;) as tabs."},
    {151, "Configuration"},
    {152, "Alarm"},
    {153, "Speaker"},
    {154, "Backlight"},
    {155, "Swivel"},
    {156, "LED"},
    {157, "Save Type"},
    {158, "CPM Alarm"},
    {159, "uSv/h Alarm"},
    {160, "Calibration"},
    {161, "Website"},
    {162, "User ID"},
    {163, "Counter ID"},
    {164, "Tube Select"},
    {165, "Dead Time"},
    {166, "Medium CPM"},
    {167, "High CPM"},
    {168, "Read From Device"},
    {169, "Write To Device"},
    {170, "Save CFG To File"},
    {171, "Load CFG From File"},
    {172, "Vibrate"},
    {173, "*** Factory Reset Device ***"},
    {174, "stop downloading when End Of Data is detected"},
    {175, "download entire flash memory"},
    {176, "Download New: only what was recorded since the last download"},
    {177, "Download Options"},
    {178, "Download Speed"},
    {179, "If downloading fails, then try to reduce the download speed."},
    {180, "Auto submit data every"},
    {181, "Verify"},
    {182, "(OR Radon Detector ID) "},
    {183, "ZQTmap Account ID:"},
    {184, "ZQTmap Geiger Counter ID:"},
    {185, "Map server:"},
    {186, "minutes."},
    {187, "Serial Port"},
    {188, "None"},
    {189, "Even"},
    {190, "Odd"},
    {191, "Mark"},
    {192, "Space"},
    {193, "Hardware"},
    {194, "Port:"},
    {195, "Baud rate:"},
    {196, "Data bits:"},
    {197, "Parity:"},
    {198, "Stop bits:"},
    {199, "Flow control:"},
    {200, "Get Time From Unit"},
    {201, "Sync Date Time Now"},
    {202, "Auto detect device when start up software"},
    {203, "Auto Sync Period:"},
    {204, "( 0  for disable auto sync )"},
    {205, "Date Time Synchronization With PC"},
    {206, "WiFi and Server"},
    {207, "Text Parameters"},
    {208, "Send command with parameters"},
    {209, "Key%1 (S%1)"},
    {210, "Reconnect"},
    {211, "Norvane Terminal"},
    {212, "Clear"},
    {213, "Comport information:"},
    {214, "Hexadecimal Parameters (E.g.  00 AE F0)"},
    {215, "Received in Hex Value:"},
    {216, "Received in ASCII text:"},
    {217, "Max. 65534 CPM"},
    {218, "Last command in hexadecimal been sent to comport"},
    {219, "Publishing"},
    {220, "mqtt://host:1883/norvane or mqtts://host:8883/norvane; empty: off"},
    {221, "the system's certificates"},
    {222, "&Browse..."},
    {223, "127.0.0.1:9101; empty: off"},
    {224, "&Test"},
    {225, "none"},
    {226, "kept; type a new one to replace it"},
    {227, "MQTT &address:"},
    {228, "&User:"},
    {229, "&Password:"},
    {230, "TLS &CA file:"},
    {231, "&Home Assistant prefix:"},
    {232, "Publish &every:"},
    {233, "/&metrics address:"},
    {234, "The window publishes with these settings from its next start."},
    {235, "TLS CA file"},
    {236, "No MQTT address to test."},
    {237, "Connecting..."},
    {300, "The recording is longer than the history of the selected model: only its start is shown."},
    {301, "Counter clock:"},
    {302, "About Norvane Data Viewer"},
    {303, "Version"},
    {304, "Licence"},
    {305, "Settings file"},
    {306, "Data folder"},
    {307, "Automatic saves and day files"},
    {308, "Long-term store"},
    {309, "off"},
    {310, "Viewer and logger for ZQT radiation counters and radon monitors."},
    {311, "Long-term Chart"},
    {312, "Back to the previous view (Alt+Left)"},
    {313, "Forward again (Alt+Right)"},
    {314, "All"},
    {315, "Show the last hour"},
    {316, "Show the last day"},
    {317, "Show the last week"},
    {318, "Show the last month"},
    {319, "Show the last year"},
    {320, "Show all the data"},
    {321, "Follow"},
    {322, "Keep the newest seconds in view as they are recorded"},
    {323, "Log"},
    {324, "No average"},
    {325, "10 min average"},
    {326, "1 h average"},
    {327, "1 day average"},
    {328, "Downloads"},
    {329, "Downloaded per-minute and per-hour history, and its notes"},
    {330, "Export..."},
    {331, "Export the selected range (Shift+drag selects) as CSV, HTML, .rbn or tidy JSON Lines"},
    {332, "Picture..."},
    {333, "Save the chart as PNG or SVG"},
    {334, "Filter counters"},
    {335, "Part of a counter's name, serial number, model or port narrows the list; Down or Enter goes to the "
          "list, where Space ticks; Esc clears"},
    {336, "The counters in the store: the last minute's value, how much of the last 24 hours was measured and "
          "when each was last seen; a marked one fails a data-quality rule. Tick those to show"},
    {337, "Shift+drag selects a range for its statistics; Ctrl+drag or right-drag zooms to a range."},
    {338, "counter %1"},
    {339, "The store holds no counter yet; the chart fills as monitoring records."},
    {340, "%1 % of 24 h"},
    {341, "seen %1"},
    {342, "%1 on %2"},
    {343, "Serial number %1"},
    {344, "Downloaded history from %1 to %2"},
    {345, "Data quality of the last 24 hours fails:"},
    {346, "Data quality of the last 24 hours: every rule passes"},
    {347, "%1 (downloaded)"},
    {348, "%1 (notes)"},
    {349, "mean %1, %2 to %3 %4"},
    {350, "not measured"},
    {351, "%1 counts (%2 CPM)"},
    {352, "downloaded %1"},
    {353, "Tick a counter to see the statistics of the selected range."},
    {354, "%1, %2 to %3:"},
    {355, "measured %1 s (%2 %)"},
    {356, "mean %1 CPM (95 % interval %2 to %3)"},
    {357, "max %1 CPM in the minute from %2"},
    {358, "mean %1 µSv/h"},
    {359, "max %1 µSv/h"},
    {360, "dose %1 µSv"},
    {361, "Downloaded: %1 records over %2 s (%3 %); mean %4 CPM (95 % interval %5 to %6); max %7 CPM; mean %8 µSv/h"},
    {362, "Select a range first (Shift+drag), with a counter ticked."},
    {363, "Exporting..."},
    {364, "Cannot write %1"},
    {365, "Export the selected range"},
    {366, "Save the chart"},
    {367, "Tidy JSON Lines, a row per second and record"},
    {368, "There is no store to export from yet."},
    {369, "Wrote %1 (%2 measured seconds, %3 downloaded records)"},
    {370, "The file name must end in .csv, .html, .htm, .rbn or .jsonl."},
    {371, "Nothing was written: %1."},
    {372, "Wrote %1"},
    {373, "Wrote %1 (%2 partly measured minutes kept: their missing seconds are empty cells, or uncounted in a "
          "minute log)"},
    {374, "Both Files (RBN and CSV)"},
    {375, "Realtime Binary Files"},
    {376, "CSV (Comma delimited)"},
    {377, "All Files"},
    {378, "Both Files (BIN and CSV)"},
    {379, "Binary Files"},
    {380, "History and Realtime Files"},
    {381, "BMP Files"},
    {382, "Language Files"},
    {383, "CSV Files"},
    {384, "Certificates"},
    {385, "Counter connected."},
    {386, "Counter connected: %1."},
    {387, "Counter not answering."},
    {388, "Counter not answering: %1."},
    {389, "Counter lost."},
    {390, "Counter lost: %1."},
    {391, "Counter stopped."},
    {392, "Counter stopped: %1."},
    {393, "Looking for the counter again in %1 s."},
    {394, "Monitoring paused: the port is lent to another task."},
    {395, "Monitoring resumes after %1 s; those seconds are a gap."},
    {396, "The counter's replies are taken again; %1 seconds were gaps."},
    {397, "The long-term store %1 is written again."},
    {398, "The long-term store %1 cannot be written: %2\nMonitoring goes on; the seconds are kept and written as "
          "soon as the store can take them."},
    {399, "The long-term store %1 cannot be written: %2\nMonitoring goes on; the seconds are kept in %3 and "
          "written as soon as the store can take them."},
    {400, "The long-term store cannot be used: %1.\nMonitoring goes on; the seconds are kept and written once "
          "another file or none is at %2."},
    {401, "Publishing to the MQTT broker at %1."},
    {402, "Lost the MQTT broker at %1; the readings wait in the store until it is back."},
    {403, "Publishing waits for the long-term store: %1"},
    {404, "Cannot reach the MQTT broker at %1 (%2). Logging goes on; publishing will keep trying."},
    {405, "Cannot reach the MQTT broker at %1. Logging goes on; publishing will keep trying."},
    {406, "The MQTT broker at %1 refused the connection (%2). Logging goes on; publishing will keep trying."},
    {407, "COM%1 opened successfully."},
    {408, "%1 detected on comport %2."},
    {409, "Please try again!"},
    {410, "COM%1 open error."},
    {411, "Comport disconnected and closed"},
    {412, "Counter found at %1 baud; model %2 selected."},
    {413, "No answer at %1 baud; trying %2 baud."},
    {414, "Downloading started.."},
    {415, "Downloading ended."},
    {416, "Downloading ended with error."},
    {417, "Downloading failed."},
    {418, "Downloading cancelled: nothing was saved."},
    {419, "Read %1 bytes in %2 requests in %3 s, %4 KB/s."},
    {420, "Read %1 bytes in %2 requests (%3 repeated) in %4 s, %5 KB/s."},
    {421, "Read %1 bytes in %2 requests in %3 s."},
    {422, "Read %1 bytes in %2 requests (%3 repeated) in %4 s."},
    {423, "%1 of %2 history records were new to the long-term store."},
    {424, "Data saved into: %1"},
    {425, "Downloading history data from Norvane ZQT device (%1%)"},
    {426, "%1 of %2 bytes, %3 KB/s, %4 min %5 s left"},
    {427, "%1 of %2 bytes, %3 KB/s, %4 s left"},
    {428, "%1 of %2 bytes"},
    {429, "Activity"},
    {430, "Type"},
    {431, "(Time)"},
    {432, "Maximum:%1"},
    {433, "Minimum: %1"},
    {434, "Downloading history data from Norvane ZQT device"},
    {435, "%1 holds no history this program can show. Load takes a history dump (.bin) downloaded from a counter or a realtime recording (.rbn)."},
    {436, "Copyright 2026 The Norvane Data Viewer developers. No licence has been published yet: all rights reserved."},
    {437, "Yes saves the recording in %1."},
    {438, "The window publishes with these settings as soon as OK is pressed."},
    // Messages and captions core raises with its English words, as they stand there.
    {439, "Comport error! \r\n Please try again!"},
    {440, "Comport error on SETSSID! \r\n Please try again!"},
    {441, "Comport error on SETWIFIPW \r\n Please try again!"},
    {442, "Comport error on SETWEBSITE.\r\n Please try again!"},
    {443, "Comport error on SETURL.\r\n Please try again!"},
    {444, "Comport error on SETUSERID. \r\n Please try again!"},
    {445, "Comport error on SETCOUNTERID. \r\n Please try again!"},
    {446, "Comport error on SETPERIOD.\r\n Please try again!"},
    {447, "This model does not support WiFi. "},
    {448, "Write to unit completed!"},
    {449, "Failed to download. Please try again."},
    {450, "No screenshot found on device."},
    {451, "Download Failed."},
    {452, "Couldn't create the file!"},
    {453, "Screenshot Saved."},
    {454, "Error creating file"},
    {455, "Configuration Saved."},
    {456, "Failed to open the file."},
    {457, "The configuration holds no data (every byte is 0xFF), so nothing was erased or written.\r\nRead it "
          "from the counter or load a file first."},
    {458, "Erase CFG Failed\r\nPlease Try Again."},
    {459, "Write CFG Failed.\r\nPlease Try Again."},
    {460, "Write To Device Completed"},
    {461, "Write To Device Successful"},
    {462, "Update CFG Failed\r\nPlease Try Again."},
    {463, "Factory Reset Failed\r\nPlease Try Again."},
    {464, "There are some unsynched communication. \r\n Check the unit communication baud rate setting. "
          "\r\nYou may need to restart/reconnect the unit and download again."},
    {465, "There are some unsynched communication, you may need to restart and reconnect the unit and download again."},
    {466, "There are some unsynched communication, you may need to reconnect the unit and download again."},
    {467, "click on OK  to submit data to server, then wait for a few seconds."},
    {468, "Your user account Geiger counter information not been verified, \r\n The Auto submition dada is "
          "been disabled."},
    {469, "Please set Auto submit period 1 minute or longer."},
    {470, "Make sure your web server is running"},
    {471, "Time Synced Successfully!"},
    {472, "Time Sync Failed! "},
    {473, "GETDATETIME command failed!"},
    {474, "Nothing was saved: choose one of the file types."},
    {475, "COM%1 cannot be opened."},
    {476, "COM%1 cannot be opened.\n\n%2."},
    {477, "The download was not started: %1. Please choose another folder."},
    {478, "Couldn't open the file %1: %2"},
    {479, "The long-term store %1 was deleted while recording; the seconds are kept and written to %2 again."},
    {480, "The long-term store %1 was replaced while recording; the seconds are kept and written to %2 again."},
    {481, "%1 Logging goes on without MQTT."},
    {482, "%1 Logging goes on without metrics."},
    {483, "The metrics endpoint cannot listen on %1 (the port is taken or the address is not this machine's). "
          "Logging goes on without it."},
    {484, "The data quality cannot be read from the store: %1"},
    {485, "Monitoring is not kept in the long-term store: %1 is a PostgreSQL server, which 'norvane-cli "
          "record' writes into."},
    {486, "%1 Monitoring is not published over MQTT."},
    {487, "Monitoring is not published over MQTT or on /metrics: publishing needs the long-term store, which "
          "is turned off (\"LongTermStore\" in the settings)."},
    {488, "The history could not be imported into the long-term store %1: %2\nThe dump is saved."},
    {489, "Cannot open the port"},
    {490, "Download"},
    {491, "Configuration"},
    {492, "Metrics"},
    {493, "Quality"},
    {494, "Load Data"},
    {495, "Save Realtime Data"},
    {496, "Long-term store"},
    {497, "Publishing"},
    {498, "Serial port access"},
    {499, "The counter's history differs from the last download: downloading all of it."},
    {500, "No new data."},
    {501, "Parameter error!"},
    {502, "Parameter error, space needed in between."},
    // Texts core makes at run time: refusals, reasons, the system's commonest errors and status lines.
    {503, "%1 is too long: at most %2 characters."},
    {504, "%1 cannot hold \">>\", end in \">\" or hold a NUL character."},
    {505, "%1 is too long for this counter: at most %2 characters fit one command."},
    {506, "The SSID"},
    {507, "The WiFi password"},
    {508, "The web site"},
    {509, "The URL"},
    {510, "The user ID"},
    {511, "The counter ID"},
    {512, "The period"},
    {513, "Please confirm you want to overwrite the data.\r\nAre you sure?"},
    {514, "Please confirm"},
    {515, "The %1 is %2 characters long; this counter keeps at most %3."},
    {516, "Reading CFG, please wait...%1%"},
    {517, "Read CFG completed...100%"},
    {518, "Updating CFG, please wait...%1%"},
    {519, "CFG write completed....100%"},
    {520, "Please Wait..."},
    {521, "Main calibration 1,2,3 have been updated."},
    {522, "The MQTT password file %1 cannot be read (%2)."},
    {523, "The MQTT password file %1 is empty."},
    {524, "--mqtt-password-file needs --mqtt, the broker it is for."},
    {525, "The MQTT password is given twice, in the --mqtt address and in --mqtt-password-file: keep the file only."},
    {526, "An MQTT password is given (%1) but the --mqtt address names no user: give it as mqtt://USER@%2/%3."},
    {527, "The MQTT password file %1 cannot be made private (%2)."},
    {528, "The MQTT password cannot be kept: %1"},
    {529, "%1: %2. The port belongs to the group '%3': add yourself with 'sudo usermod -aG %4 $USER', then log out and in again"},
    {530, "%1: %2. Ask the administrator for read and write access to the port"},
    {531, "%1: %2 (another program has the port open)"},
    {532, "%1: %2 (is the counter plugged in?)"},
    {533, "The port %1 is in use by process %2 (%3)."},
    {534, "The port %1 is in use by process %2."},
    {535, "The port %1 is in use by another program."},
    {536, "COM%1 is not in the port list (%2 ports known; 'norvane-cli ports' lists them)"},
    {537, "%1: the line rate %2 baud is not available on this system"},
    {538, "%1: not a serial port (%2)"},
    {539, "%1: the line settings were refused (%2)"},
    {540, "Permission denied"},
    {541, "Device or resource busy"},
    {542, "No such file or directory"},
    {543, "No space left on device"},
    {544, "Read-only file system"},
    {545, "Input/output error"},
    {546, "Data not accepted by server (HTTP %1 %2)."},
    {547, "Data submited to server."},
    {548, "Report time:%1"},
    {549, "The map server answered:\r\n\r\n%1"},
    {550, "The map server could not be reached: %1"},
    {551, "%1 Time Synced Successfully!"},
    {552, "%1 Time Sync Failed!  Task rescheduled within 30 seconds."},
    {553, "GETDATETIME returned: %1"},
    {554, "The counter's clock could not be read; the download is not affected."},
    {555, "Data loaded!"},
    {556, "24 hours data auto saved."},
    {557, "24 hours data could not be saved: the day is kept and saved again in %1 seconds."},
    {558, "Reset and Restart?"},
    {559, "COM port %1 open failed."},
    {560, "A download is already running."},
    {561, "FAIL #%1"},
    {562, "Check the unit communication baud rate setting."},
    {563, "Turn off and disconnect unit, then restart software."},
    {564, "Norvane Geiger Counter not detected, please try again."},
    {565, "Device not detected, \r\nContinue to check for next 16 comports?"},
    {566, "Auto detect comport"},
    {567, "Can not find any comport is connected to the device."},
    {568, "Data too long to send! (Maximum 32 bytes)"},
    {569, "Data too long to send! (Maximum 256 bytes)"},
    {570, "The alarm could not learn the background from the long-term store: %1"},
    {571, "The long-term store did not keep this clock reading: %1"},
    {572, "The computer's clock went back; the counter's replies are kept out of the store until it passes the last stored second again."},
    {573, "The counter's reply was %1; such seconds stay gaps."},
    {574, "marked as invalid"},
    {575, "incomplete (%1 of %2 bytes by the end of its second)"},
    {576, "%1 bytes where one reply has %2"},
    {577, "The MQTT client could not be created."},
    {578, "The CA file \"%1\" cannot be used (%2)."},
    {579, "Nothing answers at %1 (%2)."},
    {580, "Connected to the MQTT broker at %1."},
    {581, "The broker at %1 refused the connection: %2."},
    {582, "The connection to %1 failed (%2)."},
    {583, "The broker at %1 did not answer in time."},
    {584, "The MQTT address \"%1\" is not usable: %2"},
    {585, "it must start with mqtt:// or mqtts://, as in mqtt://user:password@host:1883/prefix."},
    {586, "queries and fragments are not understood."},
    {587, "the user name or password has a broken %-escape."},
    {588, "a password is given without a user name."},
    {589, "the IPv6 address has no closing ]."},
    {590, "unexpected text after the IPv6 address."},
    {591, "it names no broker host."},
    {592, "the port must be a number from 1 to 65535."},
    {593, "the topic prefix may not contain + or #, empty levels, or a leading or trailing /."},
    {594, "All clear: %1 CPM in the last %2 s (background %3 CPM)."},
    {595, "Alarm: %1 µSv/h, at or above the fixed threshold of %2 µSv/h (background %3 CPM)."},
    {596, "Alarm: %1 CPM in the last %2 s, at or above its threshold of %3 CPM (background %4 CPM)."},
    {597, "%1 seconds of %2 were in the store already with other counts: another program records the same counter into %3. The stored counts were kept."},
    {598, "%1 (%2) on %3"},
    {599, "answering again"},
    {600, "no reply for %1 s"},
    {601, "cannot write into %1: %2"},
    {602, "cannot create a temporary file in %1: %2"},
    {603, "cannot create %1: %2"},
    {604, "cannot replace %1: %2"},
    {605, "cannot write %1: %2"},
    {606, "cannot open %1: %2"},
    {607, "cannot read %1: %2"},
    {608, "no serial port to look on"},
    {609, "no counter answered"},
    {610, "%1 is gone (unplugged?)"},
    {611, "%1 gave no counter's version reply"},
    {612, "%1 has another counter (%2)"},
    {613, "%1 gave no steady serial number"},
    {614, "%1 has another counter of the same kind"},
    {615, "The serial port %1 cannot be opened: permission denied."},
    {616, "Its group may not read and write it. %1"},
    {617, "Its group '%1' may not read and write it. %2"},
    {618, "Then join that group: sudo usermod -aG dialout $USER, and log out and in again."},
    {619, "You are in its group '%1', yet the system refuses; ask the administrator. %2"},
    {620, "You were added to its group '%1' after this session started: log out and in again (or restart) for it to take effect."},
    {621, "It belongs to the group '%1', and you are not in it. To join it:"},
    {622, "then log out and in again (or restart), so that the new group takes effect."},
    {623, "The package installs a udev rule (%1) that gives the common USB-serial bridges to the group 'dialout' and to whoever sits at the machine, and links the counter as /dev/norvane-counter; after installing it, unplug the counter and plug it in again."},
    {624, "A braille-display service (brltty) is installed, and its udev rules (%1) claim USB-serial bridges (%2): when such a bridge is plugged in, brltty takes it and no /dev/ttyUSB port appears. If no braille display is used here, remove it (sudo apt remove brltty) or stop it taking the bridges (sudo systemctl mask brltty-udev.service), then plug the counter in again."},
    {625, "A braille-display service (brltty) is installed, and its udev rules (%1) claim USB-serial bridges (%2): when such a bridge is plugged in, brltty takes it and no /dev/ttyUSB port appears. Plugged in now without a port: %3. If no braille display is used here, remove it (sudo apt remove brltty) or stop it taking the bridges (sudo systemctl mask brltty-udev.service), then plug the counter in again."},
};
// Files replace texts by position: a number, once given out, keeps its meaning.
static_assert(std::ranges::all_of(kWindowTexts, [](const NumberedText& t) {
  return t.number >= kFirstWindowText && t.number < kBuiltInTextCount;
}));

std::string_view BuiltInWindowText(int number) {
  for (const NumberedText& t : kWindowTexts)
    if (t.number == number) return t.text;
  return {};
}

bool IsMarker(std::string_view text, size_t at) {
  return at + 1 < text.size() && text[at] == '%' && text[at + 1] >= '1' && text[at + 1] <= '9';
}

// The values `line` holds where `english` has its markers, by marker number; nothing when the
// line is not made from `english`. A value ends where the text after its marker first follows,
// the last one where the line's ending begins.
std::optional<std::vector<std::string>> LineValues(std::string_view english, std::string_view line) {
  std::vector<std::string_view> literals;
  std::vector<int> markers;
  size_t start = 0;
  for (size_t i = 0; i < english.size(); ++i) {
    if (!IsMarker(english, i)) continue;
    literals.push_back(english.substr(start, i - start));
    markers.push_back(english[i + 1] - '0');
    start = i + 2;
    ++i;
  }
  literals.push_back(english.substr(start));
  if (markers.empty()) return line == english ? std::optional(std::vector<std::string>{}) : std::nullopt;
  if (!line.starts_with(literals.front()) || !line.ends_with(literals.back()) ||
      line.size() < literals.front().size() + literals.back().size())
    return std::nullopt;
  std::vector<std::string> values(static_cast<size_t>(*std::ranges::max_element(markers)));
  size_t pos = literals.front().size();
  for (size_t k = 0; k < markers.size(); ++k) {
    const std::string_view next = literals[k + 1];
    const size_t end = k + 1 == markers.size() ? line.size() - next.size() : line.find(next, pos);
    if (end == std::string_view::npos || end < pos) return std::nullopt;
    values[static_cast<size_t>(markers[k] - 1)] = line.substr(pos, end - pos);
    pos = end + next.size();
  }
  return values;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

std::string_view TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

// Lines end at CR or LF or after kMaxDictionaryLineLength bytes. Empty lines (the LF of a CR LF
// pair among them) are never passed on.
template <typename Visit>
void ForEachLine(std::string_view bytes, Visit&& visit) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t limit = std::min(bytes.size(), pos + kMaxDictionaryLineLength);
    size_t end = pos;
    while (end < limit && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    if (end > pos) visit(bytes.substr(pos, end - pos));
    // A line cut at the length limit leaves its terminator to be read as an empty line.
    pos = end < limit ? end + 1 : end;
  }
}

std::string ResolveLineBreaks(std::string_view text) {
  constexpr std::string_view kEscape = "\\r\\n";
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(kEscape, pos)) != std::string_view::npos; pos = hit + kEscape.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append("\r\n");
  }
  out.append(text.substr(pos));
  return out;
}

// Dictionary files are single-byte Latin-1 text; the program's texts are UTF-8.
std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

void ParseLine(std::string_view raw, ParsedDictionary& out) {
  const std::string_view line = TrimLeft(raw);
  if (line.size() <= 4 || line[0] == ';' || line[0] == '/') return;

  constexpr std::string_view kName = "LanguageName=";
  constexpr std::string_view kSpacedName = "LanguageName = ";
  constexpr std::string_view kDisplayMode = "LanguageDisplayMode=";
  constexpr std::string_view kIndex = "LanguageIndex=";
  if (line.starts_with(kName)) {
    out.header.name = Latin1ToUtf8(line.substr(kName.size()));
  } else if (line.starts_with(kSpacedName)) {
    out.header.name = Latin1ToUtf8(line.substr(kSpacedName.size()));
  } else if (line.starts_with(kDisplayMode)) {
    out.header.display_mode = line.substr(line.size() - 1);
  } else if (line.starts_with(kIndex)) {
    // Only the last character counts, so "12" reads as 2; anything but a digit as 0.
    const char last = line.back();
    out.header.index = last >= '0' && last <= '9' ? last - '0' : 0;
  } else {
    const std::string_view text_line = TrimRight(line);
    if (text_line.find("=\"") != 4) return;
    // The four characters before =" only label the line for translators; position decides.
    const size_t length = text_line.size() >= 8 ? text_line.size() - 8 : 0;
    out.texts.push_back(ResolveLineBreaks(Latin1ToUtf8(text_line.substr(6, length))));
  }
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char chunk[64 * 1024];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) data.append(chunk, static_cast<size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;  // e.g. a directory: opens, but cannot be read
  return data;
}

std::optional<std::string> ReadOrComplain(const std::string& path, UserNotifier& notifier) {
  std::optional<std::string> data = ReadWholeFile(path);
  if (!data) notifier.Message(Format("%s Language file open error.", path.c_str()));
  return data;
}

}  // namespace

std::string FillIn(std::string_view text, const std::vector<std::string>& values) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t value = IsMarker(text, i) ? static_cast<size_t>(text[i + 1] - '1') : values.size();
    if (value < values.size()) {
      out += values[value];
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string EnglishText(int number, const std::vector<std::string>& values) {
  return FillIn(BuiltInWindowText(number), values);
}

ParsedDictionary ParseDictionary(std::string_view bytes) {
  ParsedDictionary out;
  ForEachLine(bytes, [&out](std::string_view line) { ParseLine(line, out); });
  return out;
}

LanguageDictionary::LanguageDictionary() { LoadBuiltInTexts(); }

void LanguageDictionary::LoadBuiltInTexts() {
  texts_.assign(std::begin(kBuiltInTexts), std::end(kBuiltInTexts));
  texts_.resize(kBuiltInTextCount);
  for (const NumberedText& t : kWindowTexts) texts_[static_cast<size_t>(t.number)] = t.text;
}

std::string LanguageDictionary::GetText(int n) const {
  if (n < 0 || n >= Count()) return {};
  return texts_[static_cast<size_t>(n)];
}

std::string LanguageDictionary::Translated(std::string_view english) const {
  for (const NumberedText& t : kWindowTexts)
    if (t.text == english) return GetText(t.number);
  return std::string(english);
}

std::string LanguageDictionary::TranslatedLine(std::string_view line) const {
  // Advice core joins from several worded paragraphs is translated paragraph by paragraph; a
  // paragraph core did not word (a command to type) stays as it is.
  constexpr std::string_view kBreak = "\n\n";
  if (line.find(kBreak) == std::string_view::npos || MatchedAt(line, 0)) return TranslatedAt(line, 0);
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = line.find(kBreak, pos)) != std::string_view::npos; pos = hit + kBreak.size())
    out += TranslatedAt(line.substr(pos, hit - pos), 0) + std::string(kBreak);
  return out + TranslatedAt(line.substr(pos), 0);
}

std::optional<std::string> LanguageDictionary::MatchedAt(std::string_view line, int depth) const {
  // A value is often a reason core worded too: a port's message holds the open failure, which
  // holds the system's reason. A few levels are enough, and a bound keeps odd values cheap.
  constexpr int kValueDepth = 3;
  for (const auto& [first, last] : {std::pair{kTextLineCounterConnected, kTextLineLast},
                                    std::pair{kTextMsgComportError, kTextMessageLast}})
    for (int n = first; n <= last; ++n) {
      std::optional<std::vector<std::string>> values = LineValues(BuiltInWindowText(n), line);
      const std::string text = GetText(n);
      if (!values || text.empty()) continue;
      if (depth < kValueDepth)
        for (std::string& value : *values) value = TranslatedAt(value, depth + 1);
      return FillIn(text, *values);
    }
  // A caption or field name core passes on as the window's own text.
  for (const NumberedText& t : kWindowTexts)
    if (t.text == line && !t.text.empty()) return GetText(t.number);
  for (size_t n = 0; n < std::size(kBuiltInTexts); ++n)
    if (kBuiltInTexts[n] == line && !line.empty()) return GetText(static_cast<int>(n));
  return std::nullopt;
}

std::string LanguageDictionary::TranslatedAt(std::string_view line, int depth) const {
  if (std::optional<std::string> text = MatchedAt(line, depth)) return *text;
  // A reason that ended a sentence gives its full stop to the sentence it is quoted in.
  if (depth > 0 && !line.ends_with('.'))
    if (std::optional<std::string> text = MatchedAt(std::string(line) + ".", depth); text && text->ends_with('.'))
      return text->substr(0, text->size() - 1);
  // The system's commonest reasons, wherever core quotes them.
  std::string out(line);
  for (int n = kTextSystemAccessDenied; n <= kTextSystemInputOutput; ++n) {
    const std::string_view english = BuiltInWindowText(n);
    const std::string text = GetText(n);
    if (text.empty() || text == english) continue;
    for (size_t at = out.find(english); at != std::string::npos; at = out.find(english, at + text.size()))
      out.replace(at, english.size(), text);
  }
  return out;
}

std::optional<LanguageHeader> LanguageDictionary::ReadLanguageHeader(const std::string& path,
                                                                     UserNotifier& notifier) {
  std::optional<std::string> data = ReadOrComplain(path, notifier);
  if (!data) return std::nullopt;
  return ParseDictionary(*data).header;
}

void LanguageDictionary::LoadLanguageFile(const std::string& path, UserNotifier& notifier) {
  std::optional<std::string> data = ReadOrComplain(path, notifier);
  if (!data) return;
  ParsedDictionary parsed = ParseDictionary(*data);
  if (parsed.header.name.empty()) {
    notifier.Message("Language file open error! Default lanuage used.");
    return;
  }
  language_name_ = std::move(parsed.header.name);
  display_mode_ = std::move(parsed.header.display_mode);
  language_index_ = parsed.header.index;
  // Texts the file lacks stay English; texts beyond the table extend it.
  LoadBuiltInTexts();
  if (parsed.texts.size() > texts_.size()) texts_.resize(parsed.texts.size());
  for (size_t n = 0; n < parsed.texts.size(); ++n) texts_[n] = std::move(parsed.texts[n]);
}

void LanguageDictionary::UseBuiltInLanguage() {
  LoadBuiltInTexts();
  language_name_.clear();
  display_mode_.clear();
  language_index_ = 1;
}

void LanguageDictionary::LoadAtStartUp(const std::string& language_file_setting, UserNotifier& notifier) {
  LoadBuiltInTexts();
  if (language_file_setting.size() > 3) LoadLanguageFile(language_file_setting, notifier);
}

}  // namespace norvane
