// The text a user reads when a COM port cannot be opened.
#include "port_failure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cp1251.h"

namespace {

// One row of the table: the COM number and failure handed to DescribePortFailure, and the text the
// user should read. A port of 0 drops the "COMn" prefix and starts with the device alone, as the
// "a device named without a port" row shows.
struct DescribeCase {
  // Shown through SCOPED_TRACE, so a failing expectation names its row rather than an index into
  // the table.
  const char* name;
  // The number printed after "COM". With an empty device and an empty system text the parentheses
  // vanish too, giving just "COM6: нет такого устройства." in the row that checks it.
  int port;
  // Filled positionally, as the rows show: kind, system error, device, system text, group, the
  // programs holding the port, then flags for having joined the group after logging in and for a
  // closed folder on the way, the owner, the owner's group, the mode, and other programs that have
  // the device open. Fields a row leaves out take their defaults, and an empty {} describes as "".
  PortFailure failure;
  // Kept in UTF-8 so the Russian is readable in the source; the loop checks it against the
  // Windows-1251 result in both directions.
  const char* expected;  // UTF-8
};

// Each row pins one branch of the wording. Group advice follows only a missing permission ("group
// ignored when busy"). An unknown kind such as 99 reads like PORT_OTHER. Root's group, or a group
// that may only read, gets the udev advice instead of "join the group". The owner clause appears
// only when the owner has read and write, so mode 0600 and 0660 mention root but 0000 does not.
TEST(DescribePortFailure, NamesPortReasonAndFix) {
  // A system text in Russian arrives already in Windows-1251.
  const std::string russian_denied = Cp1251FromUtf8("Отказано в доступе");
  // Rows whose system text is Russian put it in as Windows-1251, the encoding DescribePortFailure
  // both takes and returns. The reason text of the network rows is converted the same way, so no
  // UTF-8 ever enters the function.
  const DescribeCase cases[] = {
      {"none", 1, {}, ""},
      {"not found",
       1,
       {PORT_NOT_FOUND, 2, "/dev/ttyUSB0", "No such file or directory", "", ""},
       "COM1 (/dev/ttyUSB0): нет такого устройства (No such file or directory)."},
      {"not found, a device named without a port",
       0,
       {PORT_NOT_FOUND, 2, "/dev/ttyUSB0", "No such file or directory", "", ""},
       "/dev/ttyUSB0: нет такого устройства (No such file or directory)."},
      {"no permission, group known",
       1,
       {PORT_NO_PERMISSION, 13, "/dev/ttyUSB0", "Permission denied", "dialout", ""},
       "COM1 (/dev/ttyUSB0): нет доступа (Permission denied). Устройство принадлежит группе "
       "dialout: выполните sudo usermod -aG dialout $USER и войдите в систему заново."},
      {"no permission, joined the group after logging in",
       1,
       {PORT_NO_PERMISSION, 13, "/dev/ttyUSB0", "Permission denied", "dialout", "", true},
       "COM1 (/dev/ttyUSB0): нет доступа (Permission denied). Устройство принадлежит группе "
       "dialout: вы уже в ней, но этот сеанс начат раньше - войдите в систему заново."},
      {"no permission to a folder on the way",
       8,
       {PORT_NO_PERMISSION, 13, "/srv/lab/ttyUSB0", "Permission denied", "", "", false, true},
       "COM8 (/srv/lab/ttyUSB0): нет доступа (Permission denied). Закрыт каталог на пути к "
       "устройству: нужны права на его каталоги."},
      {"no permission, another group",
       12,
       {PORT_NO_PERMISSION, 13, "/dev/ttyS11", russian_denied, "uucp", ""},
       "COM12 (/dev/ttyS11): нет доступа (Отказано в доступе). Устройство принадлежит группе "
       "uucp: выполните sudo usermod -aG uucp $USER и войдите в систему заново."},
      // No group to join gives access: the device is root's alone, or only root's group may
      // use it, or its group may not read and write it.
      {"no permission, root's device and nothing for its group",
       1,
       {PORT_NO_PERMISSION, 13, "/dev/ttyUSB0", "Permission denied", "", "", false, false, "root",
        "root", 0600},
       "COM1 (/dev/ttyUSB0): нет доступа (Permission denied). Устройство принадлежит root:root с "
       "правами 0600: у группы root нет прав на чтение и запись, вступление в группу не поможет. "
       "Поможет правило udev, дающее устройству группу с правами чтения и записи (например, "
       "GROUP=\"dialout\", MODE=\"0660\"); пока его открывает только владелец (root)."},
      {"no permission, only root's group may",
       2,
       {PORT_NO_PERMISSION, 13, "/dev/ttyACM0", "Permission denied", "", "", false, false, "root",
        "root", 0660},
       "COM2 (/dev/ttyACM0): нет доступа (Permission denied). Устройство принадлежит root:root с "
       "правами 0660: доступ даёт только группа root, вступать в неё не следует. Поможет правило "
       "udev, дающее устройству группу с правами чтения и записи (например, GROUP=\"dialout\", "
       "MODE=\"0660\"); пока его открывает только владелец (root)."},
      {"no permission, the group may only read, another owner",
       3,
       {PORT_NO_PERMISSION, 13, "/dev/ttyS2", russian_denied, "", "", false, false, "lab", "uucp",
        0640},
       "COM3 (/dev/ttyS2): нет доступа (Отказано в доступе). Устройство принадлежит lab:uucp с "
       "правами 0640: у группы uucp нет прав на чтение и запись, вступление в группу не поможет. "
       "Поможет правило udev, дающее устройству группу с правами чтения и записи (например, "
       "GROUP=\"dialout\", MODE=\"0660\"); пока его открывает только владелец (lab)."},
      {"no permission, not even for its owner",
       4,
       {PORT_NO_PERMISSION, 13, "/dev/ttyS3", "Permission denied", "", "", false, false, "lab",
        "lab", 0},
       "COM4 (/dev/ttyS3): нет доступа (Permission denied). Устройство принадлежит lab:lab с "
       "правами 0000: у группы lab нет прав на чтение и запись, вступление в группу не поможет. "
       "Поможет правило udev, дающее устройству группу с правами чтения и записи (например, "
       "GROUP=\"dialout\", MODE=\"0660\")."},
      {"no permission, group unknown",
       2,
       {PORT_NO_PERMISSION, 13, "/dev/ttyACM0", "Permission denied", "", ""},
       "COM2 (/dev/ttyACM0): нет доступа (Permission denied). Доступ к последовательным "
       "портам обычно даёт группа dialout: выполните sudo usermod -aG dialout $USER и "
       "войдите в систему заново."},
      {"busy",
       3,
       {PORT_BUSY, 11, "/dev/ttyS2", "Resource temporarily unavailable", "", ""},
       "COM3 (/dev/ttyS2): порт занят другой программой (Resource temporarily unavailable)."},
      {"not a terminal",
       4,
       {PORT_NOT_TERMINAL, 21, "/home/user/log.txt", "Is a directory", "", ""},
       "COM4 (/home/user/log.txt): это не последовательный порт (Is a directory)."},
      {"other",
       5,
       {PORT_OTHER, 5, "/dev/ttyS4", "Input/output error", "", ""},
       "COM5 (/dev/ttyS4): не удалось открыть (Input/output error)."},
      {"network name not valid",
       2,
       {PORT_NET_BAD_NAME, 0, "tcp://gw", Cp1251FromUtf8("не указан номер TCP-порта (хост:порт)"), "", ""},
       "COM2 (tcp://gw): неверное имя сетевого порта (не указан номер TCP-порта (хост:порт))."},
      {"network name not resolved",
       2,
       {PORT_NET_UNRESOLVED, 0, "tcp://gw.plant:4001", "Name or service not known", "", ""},
       "COM2 (tcp://gw.plant:4001): имя сервера порта не найдено (Name or service not known)."},
      {"network refused",
       3,
       {PORT_NET_REFUSED, 111, "rfc2217://127.0.0.1:2217", "Connection refused", "", ""},
       "COM3 (rfc2217://127.0.0.1:2217): сервер порта отказал в соединении (Connection refused)."},
      {"network timed out",
       3,
       {PORT_NET_TIMEOUT, 110, "tcp://127.0.0.1:4001", Cp1251FromUtf8("нет ответа за 1000 мс"), "", ""},
       "COM3 (tcp://127.0.0.1:4001): сервер порта не отвечает (нет ответа за 1000 мс)."},
      {"network connection closed",
       4,
       {PORT_NET_CLOSED, 104, "tcp://[::1]:4001", "Connection reset by peer", "", ""},
       "COM4 (tcp://[::1]:4001): соединение с сервером порта прервано (Connection reset by peer)."},
      {"network settings refused",
       4,
       {PORT_NET_SETTINGS, 0, "rfc2217://gw:2217", Cp1251FromUtf8("сервер установил скорость 4800 бит/с"), "",
        ""},
       "COM4 (rfc2217://gw:2217): сервер порта не принял настройки линии (сервер установил "
       "скорость 4800 бит/с)."},
      {"unknown kind reads as other",
       5,
       {99, 5, "/dev/ttyS4", "Input/output error", "", ""},
       "COM5 (/dev/ttyS4): не удалось открыть (Input/output error)."},
      {"no system text, no device",
       6,
       {PORT_NOT_FOUND, 0, "", "", "", ""},
       "COM6: нет такого устройства."},
      // A group only applies to a missing permission.
      {"busy, the holders known",
       3,
       {PORT_BUSY, 16, "/dev/ttyUSB0", "Device or resource busy", "", "minicom (PID 4242)"},
       "COM3 (/dev/ttyUSB0): порт занят другой программой (Device or resource busy). Порт "
       "держит: minicom (PID 4242)."},
      // Programs that merely have the device open are named after those that hold it.
      {"busy, others open too",
       3,
       {PORT_BUSY, 11, "/dev/ttyUSB0", "Resource temporarily unavailable", "",
        "parampoll (PID 4242)", false, false, "", "", -1, "minicom (PID 17)"},
       "COM3 (/dev/ttyUSB0): порт занят другой программой (Resource temporarily unavailable). Порт "
       "держит: parampoll (PID 4242). Устройство открыто также программой minicom (PID 17)."},
      {"busy, several others open too",
       3,
       {PORT_BUSY, 11, "/dev/ttyUSB0", "Resource temporarily unavailable", "",
        "parampoll (PID 4242)", false, false, "", "", -1,
        "minicom (PID 17), parampoll-sim (PID 18)"},
       "COM3 (/dev/ttyUSB0): порт занят другой программой (Resource temporarily unavailable). Порт "
       "держит: parampoll (PID 4242). Устройство открыто также программами minicom (PID 17), "
       "parampoll-sim (PID 18)."},
      {"group ignored when busy",
       7,
       {PORT_BUSY, 16, "/dev/ttyS6", "Device or resource busy", "dialout", ""},
       "COM7 (/dev/ttyS6): порт занят другой программой (Device or resource busy)."},
  };
  // Every row runs even after an earlier one fails, because EXPECT_EQ, not ASSERT, does the
  // checking.
  for (const DescribeCase& c : cases) {
    // Labels any failure in this iteration with the row's name.
    SCOPED_TRACE(c.name);
    // The result is Windows-1251 bytes, not UTF-8.
    const std::string text = DescribePortFailure(c.port, c.failure);
    // Decoding the result lets a mismatch print as readable text against the literal.
    EXPECT_EQ(Utf8FromCp1251(text), c.expected);
    // The check in the other direction compares raw bytes, so a character that does not survive
    // the round trip between the two encodings makes one of the two comparisons fail.
    EXPECT_EQ(text, Cp1251FromUtf8(c.expected));  // Windows-1251, nothing lost on the way
  }
}

// The line's own report of a missing device, described as the user would read it.
TEST(DescribePortFailure, DescribesWhatTheLineReports) {
  // A real line of the platform rather than a table row, so this checks that what Open records
  // fits what DescribePortFailure expects.
  auto line = NewPlatformSerialLine();
  // The directory does not exist, so the open has to fail, and LastFailure then carries the kind,
  // the device path and the system text.
  ASSERT_FALSE(line->Open("/nonexistent/parampoll-tty"));
  // Port 3 puts "COM3" in front of the path in parentheses. The English system text assumes the C
  // locale, in which strerror for a missing file reads "No such file or directory".
  EXPECT_EQ(Utf8FromCp1251(DescribePortFailure(3, line->LastFailure())),
            "COM3 (/nonexistent/parampoll-tty): нет такого устройства (No such file or "
            "directory).");
}

}  // namespace
