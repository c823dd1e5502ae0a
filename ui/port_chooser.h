// The port chooser: which device each of COM1 to COM9 opens, picked from the serial devices
// present or typed in (another path, or a network port: tcp://host:port, rfc2217://host:port),
// with a word beside each port on whether its device would open now.
//
// The choice is the user's port map (port_map_file.h); OK saves it and makes it the map ports
// open by. The device list is read when the chooser is made and when "Обновить" is pressed,
// never before, so the window starts without touching the device database.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "serial_ports.h"

class QComboBox;
class QLabel;
class QPushButton;

// Reads the serial devices present; ListSerialPorts has this form.
using PortLister = std::function<bool(std::vector<SerialPortInfo>&, std::string&)>;

class CPortChooser : public QDialog {
  Q_OBJECT

 public:
  // A chooser over `ports`, with `list_error` (Windows-1251; empty when the list was read)
  // shown above the ports, each port showing its entry of the map of `devices`, which OK
  // changes. `devices` must outlive the chooser.
  CPortChooser(std::vector<SerialPortInfo> ports, std::string list_error, CPortDevices& devices,
               QWidget* parent = nullptr);

  // Lists the devices with `lister` and makes a chooser over them; "Обновить" lists with it
  // again.
  static CPortChooser* Create(CPortDevices& devices, QWidget* parent,
                              PortLister lister = ListSerialPorts);
  void SetLister(PortLister lister) { m_lister = std::move(lister); }

  // Lists the devices again; every port keeps the device chosen for it, present or not.
  void Refresh();

  // The map as the choices stand.
  CPortMap ChosenMap() const;

  // The controls of port `n` (1..9).
  QComboBox* Choice(int n) const { return Row(n).choice; }
  QLabel* Status(int n) const { return Row(n).status; }
  QLabel* ListError() const { return m_listErrorLabel; }
  QPushButton* RefreshButton() const { return m_refresh; }
  QPushButton* OkButton() const { return m_ok; }

 public slots:
  // Saves the choice to the user's port map file and makes it the map of the devices; when
  // the file cannot be written, says why and stays open.
  void accept() override;

 private:
  struct PortRow {
    QComboBox* choice = nullptr;
    QLabel* status = nullptr;
    bool byEnvironment = false;  // PARAMPOLL_COM<n> decides, whatever is chosen here
  };

  const PortRow& Row(int n) const { return m_rows[static_cast<size_t>(n - kFirstMappedPort)]; }
  // Fills the choices of port `n`, selecting `chosen` (kept as an entry of its own when it is
  // not among the devices present).
  void FillChoices(int n, const PortMapping& chosen);
  void UpdateStatus(int n);
  // What port `n`'s box stands for: the entry selected, or the device typed into it.
  PortMapping ChosenMapping(int n) const;
  void ShowListError();

  CPortDevices& m_devices;
  std::vector<SerialPortInfo> m_ports;
  std::string m_strListError;  // Windows-1251
  PortLister m_lister = ListSerialPorts;
  std::array<PortRow, kLastMappedPort - kFirstMappedPort + 1> m_rows;
  QLabel* m_listErrorLabel = nullptr;
  QPushButton* m_refresh = nullptr;
  QPushButton* m_ok = nullptr;
};
