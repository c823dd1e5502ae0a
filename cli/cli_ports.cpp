/*
 * Builds the --list-ports listing as one UTF-8 string, converting the Windows-1251 texts from the
 * port helpers (the list error, each device's description, each COM port's tooltip) as it goes.
 */
#include "cli_ports.h"

#include "cp1251.h"

std::string PortListText(const CPortDevices& devices, const std::vector<SerialPortInfo>& ports,
                         const std::string& list_error, const std::string& map_file) {
  std::string text = "Последовательные устройства:\n";
  if (!list_error.empty()) {
    text += "  " + Utf8FromCp1251(list_error) + "\n";
  } else if (ports.empty()) {
    text += "  нет\n";
  }
  for (const SerialPortInfo& p : ports) {
    text += "  " + p.strStableName + "\n";
    text += "      ";
    // The node is added only when it differs from the stable name, so a device listed by its node
    // shows it once.
    if (p.strStableName != p.strNode) text += "сейчас " + p.strNode + "; ";
    text += Utf8FromCp1251(DescribeSerialPort(p)) + "\n";
  }
  text += "COM-порты:\n";
  for (int n = kFirstMappedPort; n <= kLastMappedPort; ++n) {
    text += "  " + Utf8FromCp1251(PortToolTip(devices, n)) + "\n";
  }
  if (!map_file.empty()) text += "Карта портов: " + map_file + "\n";
  return text;
}
