// The scan dialog: the instruments on the line of one port, found one network number after
// another (instrument_scan.h) on a thread of its own while the dialog stays responsive.
//
// It shows the number being asked and a progress bar over the range, and lists each
// instrument as it is found: its network number and signature (or what it answered instead).
// A double click on an entry chooses that instrument's network number and closes the dialog;
// "Отмена" (and Esc) stops the scan at once: the line is interrupted, so the exchange under way
// is not waited out. The dialog stays open with the instruments found so far, to be chosen by a
// double click; the button becomes "Закрыть". The close box stops the scan and closes the
// dialog. The scan uses a serial line of its own, so the window's line is never interrupted by
// it.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <thread>

#include "instrument_scan.h"

class ISerialLine;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;

class CInstrumentScanDlg : public QDialog {
  Q_OBJECT

 public:
  // A scan of network numbers nFirst..nLast on the line of COM `port`, which opens `device`.
  // It starts when the dialog is first shown.
  CInstrumentScanDlg(int port, std::string device, QWidget* parent = nullptr,
                     int nFirst = SCAN_FIRST_NET, int nLast = SCAN_LAST_NET);
  // Stops a scan under way and waits for its thread (the interrupted line ends it at once).
  ~CInstrumentScanDlg() override;

  bool Running() const { return m_bRunning; }
  // The network number chosen by a double click; -1 while none is.
  int ChosenNet() const { return m_nChosenNet; }

  QLabel* StatusLabel() const { return m_status; }
  QProgressBar* Progress() const { return m_progress; }
  QListWidget* FoundList() const { return m_list; }
  QPushButton* CancelButton() const { return m_cancel; }

 signals:
  // An instrument's network number was chosen (a double click); the dialog closes after it.
  void NetChosen(int nNetNumber);
  // The scan has ended by itself or by a stop; the dialog's texts say how.
  void ScanEnded();

 public slots:
  // Stops the scan and closes the dialog.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  // Esc while the scan runs stops it, as "Отмена" does; after it, Esc closes.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  class CSink;
  void Start();
  void StopAndWait();
  // "Отмена" while the scan runs: stops it and keeps the dialog and its list; "Закрыть" after.
  void OnCancel();
  // On the dialog's thread, posted by the scan's.
  void OnNet(int nNetNumber, int nAsked);
  void OnFound(const FoundInstrument& found);
  // The scan's thread has ended (posted by it, or called at once by a stop): the texts say
  // how. Runs once.
  void OnEnded();
  void OnItemActivated(QListWidgetItem* item);

  int m_nPort;
  int m_nFirst;
  int m_nLast;
  std::unique_ptr<ISerialLine> m_line;
  std::unique_ptr<CInstrumentScan> m_scan;
  std::unique_ptr<CSink> m_sink;
  std::thread m_thread;
  ScanOutcome m_outcome;  // written by the scan's thread, read after it is joined
  bool m_bStarted = false;
  bool m_bRunning = false;
  bool m_bEnded = false;
  int m_nChosenNet = -1;

  QLabel* m_status = nullptr;
  QProgressBar* m_progress = nullptr;
  QListWidget* m_list = nullptr;
  QPushButton* m_cancel = nullptr;
};
