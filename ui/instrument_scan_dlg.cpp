/*
 * Runs an instrument scan on a thread of its own and reflects its progress in the dialog. The scan
 * thread reports through CSink, which posts each step and each find to the dialog's thread as
 * queued calls; when Run returns, the thread posts OnEnded. OnEnded joins the thread and runs only
 * once, because a cancel can call it directly before that post arrives. reject, a cancel, a chosen
 * entry and the destructor each go through StopAndWait, which interrupts the scan and joins it, so
 * the thread has ended before the dialog or m_outcome goes away.
 */
#include "instrument_scan_dlg.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "cp1251_qt.h"
#include "serial_line.h"

// Carries what the scan tells, from its thread to the dialog's. A posted call whose dialog
// has gone is dropped by Qt with the dialog; the dialog waits for the thread before it goes.
class CInstrumentScanDlg::CSink : public IScanSink {
 public:
  explicit CSink(CInstrumentScanDlg* dlg) : m_dlg(dlg) {}

  // Called on the scan's thread. Only copies of the numbers and the dialog pointer go into the
  // posted call, so nothing of that thread's stack is read later.
  void OnScanNet(int nNetNumber, int nAsked, int /*nTotal*/) override {
    CInstrumentScanDlg* dlg = m_dlg;
    QMetaObject::invokeMethod(
        dlg, [dlg, nNetNumber, nAsked] { dlg->OnNet(nNetNumber, nAsked); }, Qt::QueuedConnection);
  }
  void OnInstrumentFound(const FoundInstrument& found) override {
    CInstrumentScanDlg* dlg = m_dlg;
    // `found` is captured by value; the copy lives in the posted call until the dialog's thread
    // runs it.
    QMetaObject::invokeMethod(
        dlg, [dlg, found] { dlg->OnFound(found); }, Qt::QueuedConnection);
  }

 private:
  CInstrumentScanDlg* m_dlg;
};

// m_nFirst is declared before m_nLast, so the second clamp already sees the clamped first number.
// An nLast below nFirst becomes nFirst, which gives a scan of one number rather than an empty or
// reversed range.
CInstrumentScanDlg::CInstrumentScanDlg(int port, std::string device, QWidget* parent, int nFirst,
                                       int nLast)
    : QDialog(parent),
      m_nPort(port),
      m_nFirst(std::clamp(nFirst, SCAN_FIRST_NET, SCAN_LAST_NET)),
      m_nLast(std::clamp(nLast, m_nFirst, SCAN_LAST_NET)),
      m_line(NewPlatformSerialLine()) {
  setWindowTitle(QStringLiteral("Поиск приборов на COM%1").arg(port));
  // m_line is declared before m_scan, so the line is destroyed after the scan that was given it.
  m_scan = std::make_unique<CInstrumentScan>(*m_line, port, device);
  m_sink = std::make_unique<CSink>(this);

  auto* layout = new QVBoxLayout(this);
  m_status = new QLabel(this);
  m_status->setWordWrap(true);
  m_status->setText(QStringLiteral("Сетевые номера %1-%2 на COM%3 (%4)")
                        .arg(m_nFirst)
                        .arg(m_nLast)
                        .arg(port)
                        .arg(FromCp1251(device)));
  layout->addWidget(m_status);
  m_progress = new QProgressBar(this);
  // One step per network number: numbers 1..10 make a bar of 10 steps, and OnNet moves it to the
  // count asked so far.
  m_progress->setRange(0, m_nLast - m_nFirst + 1);
  m_progress->setValue(0);
  m_progress->setFormat(QStringLiteral("%v из %m"));
  layout->addWidget(m_progress);
  layout->addWidget(new QLabel(QStringLiteral("Найденные приборы (номер и подпись):"), this));
  m_list = new QListWidget(this);
  m_list->setToolTip(QStringLiteral("Двойной щелчок переносит номер прибора в окно"));
  layout->addWidget(m_list, 1);
  auto* buttons = new QDialogButtonBox(this);
  m_cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
  m_cancel->setAutoDefault(false);  // Enter on the list chooses an entry, it does not cancel
  layout->addWidget(buttons);
  connect(m_cancel, &QPushButton::clicked, this, &CInstrumentScanDlg::OnCancel);
  // A double click chooses, and so does Enter (activation; a double click may activate too).
  connect(m_list, &QListWidget::itemDoubleClicked, this, &CInstrumentScanDlg::OnItemActivated);
  connect(m_list, &QListWidget::itemActivated, this, &CInstrumentScanDlg::OnItemActivated);
  resize(420, 320);
}

CInstrumentScanDlg::~CInstrumentScanDlg() {
  StopAndWait();
}

void CInstrumentScanDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Started on the first show only, so showing the dialog again never starts a second thread on
  // m_thread.
  if (!m_bStarted) Start();
}

void CInstrumentScanDlg::Start() {
  m_bStarted = true;
  m_bRunning = true;
  m_thread = std::thread([this] {
    // m_outcome is written only here and read by OnEnded after the join, which makes the write
    // visible on the dialog's thread.
    m_outcome = m_scan->Run(m_nFirst, m_nLast, m_sink.get());
    QMetaObject::invokeMethod(
        this, [this] { OnEnded(); }, Qt::QueuedConnection);
  });
}

void CInstrumentScanDlg::StopAndWait() {
  // A thread that is not joinable was never started or has already been joined, so repeated calls
  // do nothing: reject after a cancel, or the destructor after accept.
  if (!m_thread.joinable()) return;
  // Stop interrupts the line first; without it, join would wait out the exchange under way and the
  // rest of the range.
  m_scan->Stop();
  m_thread.join();
}

void CInstrumentScanDlg::reject() {
  // The interrupted line ends the exchange under way; the thread is gone almost at once.
  StopAndWait();
  QDialog::reject();
}

void CInstrumentScanDlg::OnCancel() {
  // Once the scan has ended, the button reads "Закрыть" and closes the box.
  if (!m_bRunning) {
    reject();
    return;
  }
  StopAndWait();
  OnEnded();  // at once: the click returns with the scan ended and its texts told
}

void CInstrumentScanDlg::keyPressEvent(QKeyEvent* event) {
  // Only while the scan runs; afterwards Esc goes on to QDialog, which rejects.
  if (m_bRunning && event->matches(QKeySequence::Cancel)) {
    OnCancel();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CInstrumentScanDlg::OnNet(int nNetNumber, int nAsked) {
  // A progress call posted before a cancel can arrive after OnEnded has written the final texts;
  // once the scan is not running it is dropped, so it cannot overwrite them.
  if (!m_bRunning) return;
  m_progress->setValue(nAsked);
  m_status->setText(QStringLiteral("Опрашивается сетевой номер %1...").arg(nNetNumber));
}

void CInstrumentScanDlg::OnFound(const FoundInstrument& found) {
  auto* item = new QListWidgetItem(
      QStringLiteral("%1   %2").arg(found.nNetNumber, 3).arg(FromCp1251(found.strValue)), m_list);
  // The number is kept in UserRole, so OnItemActivated reads it back without parsing the text.
  item->setData(Qt::UserRole, found.nNetNumber);
  if (found.nResult != EXCH_OK)
    item->setToolTip(QStringLiteral("Прибор ответил, но подписи не прислал"));
}

void CInstrumentScanDlg::OnEnded() {
  // A cancel calls this directly, and the thread's posted call arrives later; that second call
  // returns here.
  if (m_bEnded) return;
  m_bEnded = true;
  // After a cancel the thread is already joined. On the posted path Run has returned, so this join
  // finishes quickly and makes m_outcome readable.
  if (m_thread.joinable()) m_thread.join();
  m_bRunning = false;
  const ScanOutcome& outcome = m_outcome;
  m_progress->setValue(outcome.nAsked);
  const auto found = static_cast<int64_t>(outcome.found.size());
  // The verb agrees with the count: 1 gives "найден 1 прибор", 5 gives "найдено 5 приборов".
  const QString instruments = Plural(found, "найден ", "найдено ", "найдено ") +
                              CountText(found, "прибор", "прибора", "приборов");
  switch (outcome.nEnd) {
    case SCAN_COMPLETE:
      m_status->setText(found == 0 ? QStringLiteral("Поиск окончен: ни один прибор не ответил.")
                                   : QStringLiteral("Поиск окончен, ") + instruments + '.');
      break;
    case SCAN_STOPPED:
      m_status->setText(found == 0 ? QStringLiteral("Поиск прерван, приборов не найдено.")
                                   : QStringLiteral("Поиск прерван, ") + instruments + '.');
      break;
    case SCAN_PORT_ERROR:
      m_status->setText(QStringLiteral("Порт не открылся: ") + FromCp1251(outcome.strPortFailure));
      break;
  }
  // From now on OnCancel finds m_bRunning false and closes the box.
  m_cancel->setText(QStringLiteral("Закрыть"));
  emit ScanEnded();
}

void CInstrumentScanDlg::OnItemActivated(QListWidgetItem* item) {
  // One double click can fire both itemDoubleClicked and itemActivated; the second call returns
  // here, so NetChosen is emitted once.
  if (m_nChosenNet >= 0) return;  // chosen already: the dialog is closing
  m_nChosenNet = item->data(Qt::UserRole).toInt();
  emit NetChosen(m_nChosenNet);
  // The scan is stopped and joined before accept, so the thread has ended by the time the dialog
  // closes.
  StopAndWait();
  accept();
}
