// The main window: the controls of the poll dialog over Qt widgets.
//
// The window holds no behaviour of its own. It creates the controls, routes every event to
// the handler of CPollDlg named after it, and gives CPollDlg the window operations it asks
// for (IDialogOps). Texts cross that interface as Windows-1251 and become Unicode here.
#pragma once

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <memory>

#include "dialog_ops.h"
#include "dialog_units.h"
#include "instrument_scan_dlg.h"
#include "poll_dlg.h"
#include "port_chooser.h"

class CMonitorModel;
class CPollMonitor;
class IClock;
class ISerialLine;
class QComboBox;
class QMessageBox;
class QTimer;

// System commands that reach IDialogOps::DefaultSysCommand; the low four bits are the
// platform's own and are ignored.
inline constexpr unsigned SC_MINIMIZE = 0xF020;
inline constexpr unsigned SC_CLOSE = 0xF060;
inline constexpr unsigned SC_RESTORE = 0xF120;

class CPollWindow : public QDialog, public IDialogOps {
  Q_OBJECT

 public:
  // Creates the controls and runs CPollDlg::OnInitDialog, which reads the settings file of
  // the working directory. Ports open the devices `devices` gives them; polls go over
  // `line`; time stamps come from `clock`.
  CPollWindow(CPortDevices devices, ISerialLine& line, IClock& clock);
  // The platform's serial line and the system clock.
  explicit CPollWindow(CPortDevices devices = {});
  ~CPollWindow() override;

  CPollDlg& Dlg() { return m_dlg; }
  // The control with this identifier (IDOK is the hidden one), or nullptr.
  QWidget* Control(int id) const { return m_controls.value(id, nullptr); }
  bool IsTimerActive(int timer_id) const;
  const DialogUnits& Units() const { return m_units; }

  // The tool is being ended from outside (a signal, the session's end, a lost display): from
  // now on no modal box opens, as nobody may be there to close it. The file-error box and the
  // about box return at once, a question gets its cancel answer, a save-file dialog is
  // cancelled.
  void SetTerminating() { m_terminating = true; }
  bool IsTerminating() const { return m_terminating; }

  // IDialogOps.
  std::string GetText(int id) override;
  void SetText(int id, std::string_view text) override;
  bool IsChecked(int id) override;
  void SetCheck(int id, bool checked) override;
  void ResetContent(int id) override;
  void AddString(int id, std::string_view text) override;
  int GetCurSel(int id) override;
  void SetCurSel(int id, int index) override;
  void Enable(int id, bool enable) override;
  bool IsEnabled(int id) override;
  int GetFocusId() override;
  void SetFocus(int id) override;
  void SetTimer(int timer_id, int interval_ms) override;
  void KillTimer(int timer_id) override;
  void Beep() override;
  void SetToolTip(int id, std::string_view text) override;
  void SetTitle(std::string_view title) override;
  void ShowLogError(std::string_view file_name, std::string_view cause,
                    size_t waiting_lines) override;
  void ReportFileError(std::string_view file_name, std::string_view cause,
                       size_t waiting_lines) override;
  void ShowLogWritten(std::string_view file_name) override;
  size_t Ask(std::string_view question, std::span<const std::string> answers, size_t default_answer,
             size_t cancel_answer) override;
  bool ChooseSaveFile(std::string_view title, std::string_view suggested_name,
                      ChosenFile& chosen) override;
  void RunAboutBox() override;
  void DefaultSysCommand(unsigned command) override;
  void OnPollResult(const PollResult& result) override;
  void EndDialog(int result) override;

  // Opens the poll monitor beside the dialog (F2, the context menu), or raises it when open.
  void OpenMonitor();
  CPollMonitor* Monitor() const { return m_monitor; }

  // Opens the port chooser (the context menu) window-modal over the dialog, listing the
  // devices present, or raises it when open. Polling goes on meanwhile; after OK the port
  // list's tool tips follow the new map.
  void OpenPortChooser();
  CPortChooser* PortChooser() const { return m_portChooser; }
  // Where the chooser's device list comes from: ListSerialPorts unless given another.
  void SetPortLister(PortLister lister) { m_portLister = std::move(lister); }
  // Sets every entry of the port list's tool tip from what stands behind its port now.
  void RefreshPortToolTips();

  // Opens the scan for the instruments on the line of the port selected (the context menu's
  // "Поиск приборов...", disabled while periodic polling runs: the line carries one exchange at
  // a time), window-modal over the dialog; a double click on an instrument found puts its
  // network number into the network number's field.
  void OpenInstrumentScan();
  CInstrumentScanDlg* InstrumentScan() const { return m_instrumentScan; }
  // The network numbers the scan asks: every one unless a test narrows them.
  void SetScanRange(int nFirst, int nLast) {
    m_nScanFirst = nFirst;
    m_nScanLast = nLast;
  }

 public slots:
  // Esc and anything else that rejects the dialog: the tool's exit, which ends it.
  void reject() override;
  // The dialog ends only through EndDialog; an accept from elsewhere is the OK command.
  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void CreateControls();
  void UpdatePortToolTip();
  // The log's path in the monitor, shown while "Запись в файл" is on.
  void ShowLogInMonitor();
  QComboBox* Combo(int id) const;

  DialogUnits m_units;
  QMap<int, QWidget*> m_controls;
  QMap<int, QTimer*> m_timers;
  CPollDlg m_dlg;
  bool m_terminating = false;
  QPointer<QMessageBox> m_logErrorBox;  // the open log-error box, if any
  // The monitor's model, fed from the window's start: the monitor, made when it first opens,
  // shows every poll the tool made.
  std::unique_ptr<CMonitorModel> m_monitorModel;
  CPollMonitor* m_monitor = nullptr;              // child window, hidden when closed
  QPointer<CPortChooser> m_portChooser;           // the open chooser, if any
  QPointer<CInstrumentScanDlg> m_instrumentScan;  // the open scan, if any
  int m_nScanFirst = 0;
  int m_nScanLast = 255;
  PortLister m_portLister = ListSerialPorts;
};
