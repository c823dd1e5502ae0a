#include "poll_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "about_dlg.h"
#include "app_icon.h"
#include "clock.h"
#include "cp1251.h"
#include "cp1251_qt.h"
#include "file_error_text.h"
#include "instrument_scan_dlg.h"
#include "left_text_check_box.h"
#include "monitor_model.h"
#include "poll_monitor.h"
#include "port_chooser.h"
#include "resource.h"
#include "serial_line.h"
#include "serial_ports.h"

namespace {

enum class Kind { kList, kEdit, kReadOnlyEdit, kCheckBox, kButton, kHiddenButton, kLabel, kGroup };

struct TemplateItem {
  int id;  // 0: a static control without identifier
  const char* name;
  Kind kind;
  const char* text;
  int x, y, cx, cy;  // dialog units
};

// The dialog template (polling/dialog_template.inc), in its order; the controls that take the
// keyboard by Tab come in this order too.
#define DIALOG_CONTROL(id, kind, text, x, y, cx, cy) {id, #id, Kind::k##kind, text, x, y, cx, cy},
#define DIALOG_STATIC(name, kind, text, x, y, cx, cy) {0, #name, Kind::k##kind, text, x, y, cx, cy},
constexpr TemplateItem kTemplate[] = {
#include "dialog_template.inc"
};
#undef DIALOG_CONTROL
#undef DIALOG_STATIC

// A list that lets the window refresh its entries just before they are shown.
class CRefreshingComboBox : public QComboBox {
 public:
  CRefreshingComboBox(QWidget* parent, std::function<void()> before_popup)
      : QComboBox(parent), m_beforePopup(std::move(before_popup)) {}

  void showPopup() override {
    m_beforePopup();
    QComboBox::showPopup();
  }

 private:
  std::function<void()> m_beforePopup;
};

bool IsEnterKey(const QKeyEvent* key) {
  return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

}  // namespace

CPollWindow::CPollWindow(CPortDevices devices, ISerialLine& line, IClock& clock)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      m_dlg(*this, line, clock, std::move(devices)),
      m_monitorModel(std::make_unique<CMonitorModel>()) {
  setFont(DialogFont());
  m_units = DialogUnits::FromFont(font());
  setWindowTitle(QStringLiteral("Опрос параметра"));
  setWindowIcon(ApplicationIcon());
  setFixedSize(m_units.X(POLL_DIALOG_CX), m_units.Y(POLL_DIALOG_CY));
  CreateControls();
  installEventFilter(this);

  if (m_dlg.OnInitDialog()) {
    // The first tab stop takes the focus, as after the start of any dialog.
    Control(IDC_PORT)->setFocus(Qt::OtherFocusReason);
  }
}

CPollWindow::CPollWindow(CPortDevices devices)
    : CPollWindow(std::move(devices), DefaultSerialLine(), SystemClock()) {}

CPollWindow::~CPollWindow() {
  for (QTimer* timer : std::as_const(m_timers)) timer->stop();
}

void CPollWindow::CreateControls() {
  QList<QWidget*> tab_chain;
  QList<QWidget*> groups;
  for (const TemplateItem& item : kTemplate) {
    const QString text = QString::fromUtf8(item.text);
    QWidget* widget = nullptr;
    int height = m_units.Y(item.cy);
    switch (item.kind) {
      case Kind::kList: {
        // The port list's tool tips say whether each port's device is there; they are
        // brought up to date whenever the list drops down.
        auto* combo = item.id == IDC_PORT
                          ? new CRefreshingComboBox(this, [this] { RefreshPortToolTips(); })
                          : new QComboBox(this);
        combo->setEditable(false);
        combo->setMaxVisibleItems(9);
        // The template's height includes the dropped list; the closed box is one line.
        height = combo->sizeHint().height();
        widget = combo;
        break;
      }
      case Kind::kEdit:
      case Kind::kReadOnlyEdit: {
        auto* edit = new QLineEdit(this);
        if (item.kind == Kind::kReadOnlyEdit) {
          edit->setReadOnly(true);
          edit->setFocusPolicy(Qt::ClickFocus);  // reachable by the mouse, not by Tab
          edit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
          QPalette palette = edit->palette();
          palette.setColor(QPalette::Base, palette.color(QPalette::Window));
          edit->setPalette(palette);
        }
        widget = edit;
        break;
      }
      case Kind::kCheckBox: {
        widget = new CLeftTextCheckBox(text, this);  // the text left, the box at the right end
        break;
      }
      case Kind::kButton:
      case Kind::kHiddenButton: {
        auto* button = new QPushButton(text, this);
        // Enter is the dialog's OK command, never a click of whichever button has the focus.
        button->setAutoDefault(false);
        button->setDefault(false);
        widget = button;
        break;
      }
      case Kind::kLabel: {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
      }
      case Kind::kGroup:
        widget = new QGroupBox(text, this);
        groups.append(widget);
        break;
    }
    widget->setObjectName(QString::fromLatin1(item.name));
    widget->setGeometry(m_units.X(item.x), m_units.Y(item.y), m_units.X(item.cx), height);
    widget->installEventFilter(this);
    if (item.id != 0) m_controls.insert(item.id, widget);
    if (item.kind == Kind::kHiddenButton) {
      widget->setFocusPolicy(Qt::NoFocus);
      widget->hide();
    }
    if (widget->focusPolicy() & Qt::TabFocus) tab_chain.append(widget);
  }
  // A group box is only a frame: it stays behind the controls it surrounds, so that they
  // get the mouse. Its frame line runs through its title, as the template's places expect;
  // styles that put the title above the frame would draw the line through the controls.
  auto* group_style = QStyleFactory::create(QStringLiteral("Windows"));
  if (group_style != nullptr) group_style->setParent(this);  // deleted after the group boxes
  for (QWidget* group : groups) {
    if (group_style != nullptr) group->setStyle(group_style);
    group->lower();
  }
  for (qsizetype i = 1; i < tab_chain.size(); ++i) setTabOrder(tab_chain[i - 1], tab_chain[i]);

  auto button = [this](int id) { return static_cast<QPushButton*>(Control(id)); };
  auto check = [this](int id) { return static_cast<QCheckBox*>(Control(id)); };
  connect(button(IDC_SEND), &QPushButton::clicked, this, [this] { m_dlg.OnSend(); });
  connect(button(IDC_STOP), &QPushButton::clicked, this, [this] { m_dlg.OnStop(); });
  connect(button(IDCANCEL), &QPushButton::clicked, this, [this] { m_dlg.OnCancel(); });
  connect(button(IDOK), &QPushButton::clicked, this, [this] { m_dlg.OnOK(); });
  // clicked() comes after the toggle, as the handlers expect.
  connect(check(IDC_PERIODIC), &QCheckBox::clicked, this, [this] { m_dlg.OnPeriodic(); });
  connect(check(IDC_LOG_TO_FILE), &QCheckBox::clicked, this, [this] { m_dlg.OnLogToFile(); });
  // Every change of the mark, the user's and the dialog's own (settings, a restore).
  connect(check(IDC_LOG_TO_FILE), &QCheckBox::toggled, this, [this] { ShowLogInMonitor(); });
  connect(Combo(IDC_PORT), &QComboBox::currentIndexChanged, this, [this] { UpdatePortToolTip(); });
}

bool CPollWindow::IsTimerActive(int timer_id) const {
  const QTimer* timer = m_timers.value(timer_id, nullptr);
  return timer != nullptr && timer->isActive();
}

QComboBox* CPollWindow::Combo(int id) const {
  return qobject_cast<QComboBox*>(Control(id));
}

void CPollWindow::RefreshPortToolTips() {
  QComboBox* ports = Combo(IDC_PORT);
  for (int i = 0; i < ports->count(); ++i) {
    ports->setItemData(i, FromCp1251(PortToolTip(m_dlg.Devices(), i + 1)), Qt::ToolTipRole);
  }
  UpdatePortToolTip();
}

void CPollWindow::UpdatePortToolTip() {
  QComboBox* ports = Combo(IDC_PORT);
  ports->setToolTip(ports->currentData(Qt::ToolTipRole).toString());
}

// --- IDialogOps ---

std::string CPollWindow::GetText(int id) {
  if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) return ToCp1251(edit->text());
  return {};
}

void CPollWindow::SetText(int id, std::string_view text) {
  if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) {
    edit->setText(FromCp1251(text));
    edit->setCursorPosition(0);  // a long text shows its beginning
  }
}

bool CPollWindow::IsChecked(int id) {
  auto* box = qobject_cast<QCheckBox*>(Control(id));
  return box != nullptr && box->isChecked();
}

void CPollWindow::SetCheck(int id, bool checked) {
  if (auto* box = qobject_cast<QCheckBox*>(Control(id))) box->setChecked(checked);
}

void CPollWindow::ResetContent(int id) {
  if (QComboBox* combo = Combo(id)) combo->clear();
}

void CPollWindow::AddString(int id, std::string_view text) {
  QComboBox* combo = Combo(id);
  if (combo == nullptr) return;
  const QString item = FromCp1251(text);
  combo->addItem(item);
  if (id == IDC_PORT) {
    // Item i of the port list is COM port i + 1: show which device that port opens.
    const int port = combo->count();
    combo->setItemData(port - 1, FromCp1251(PortToolTip(m_dlg.Devices(), port)), Qt::ToolTipRole);
    UpdatePortToolTip();
  }
}

int CPollWindow::GetCurSel(int id) {
  QComboBox* combo = Combo(id);
  return combo != nullptr ? combo->currentIndex() : -1;
}

void CPollWindow::SetCurSel(int id, int index) {
  if (QComboBox* combo = Combo(id)) combo->setCurrentIndex(index);
}

void CPollWindow::Enable(int id, bool enable) {
  if (QWidget* widget = Control(id)) widget->setEnabled(enable);
}

bool CPollWindow::IsEnabled(int id) {
  QWidget* widget = Control(id);
  return widget != nullptr && widget->isEnabled();
}

int CPollWindow::GetFocusId() {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return 0;
  for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it) {
    if (it.value() == focus) return it.key();
  }
  return 0;
}

void CPollWindow::SetFocus(int id) {
  if (QWidget* widget = Control(id)) widget->setFocus(Qt::OtherFocusReason);
}

void CPollWindow::SetTimer(int timer_id, int interval_ms) {
  QTimer*& timer = m_timers[timer_id];
  if (timer == nullptr) {
    timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, timer_id] { m_dlg.OnTimer(timer_id); });
  }
  timer->start(std::max(interval_ms, 0));
}

void CPollWindow::KillTimer(int timer_id) {
  if (QTimer* timer = m_timers.value(timer_id, nullptr)) timer->stop();
}

void CPollWindow::Beep() {
  if (m_terminating) return;  // the display may be gone
  QApplication::beep();
}

void CPollWindow::SetToolTip(int id, std::string_view text) {
  if (QWidget* w = Control(id)) w->setToolTip(FromCp1251(text));
}

void CPollWindow::SetTitle(std::string_view title) {
  setWindowTitle(FromCp1251(title));
}

void CPollWindow::ReportFileError(std::string_view file_name, std::string_view cause,
                                  size_t waiting_lines) {
  if (m_terminating) return;
  QMessageBox::critical(this, windowTitle(),
                        FromCp1251(FileErrorText(file_name, cause, waiting_lines)));
}

void CPollWindow::ShowLogError(std::string_view file_name, std::string_view cause,
                               size_t waiting_lines) {
  if (m_terminating) return;
  const QString text = FromCp1251(FileErrorText(file_name, cause, waiting_lines));
  if (m_logErrorBox) {  // one box at a time; an error box again after ShowLogWritten
    m_logErrorBox->setIcon(QMessageBox::Critical);
    m_logErrorBox->setText(text);
    return;
  }
  // Window-modal but without an event loop of its own: the handler that failed returns, and
  // the timers go on polling and flushing while the box waits for the user.
  m_logErrorBox =
      new QMessageBox(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
  m_logErrorBox->setAttribute(Qt::WA_DeleteOnClose);
  m_logErrorBox->open();
}

void CPollWindow::ShowLogWritten(std::string_view file_name) {
  if (!m_logErrorBox) return;  // closed already: the title says it
  m_logErrorBox->setIcon(QMessageBox::Information);
  m_logErrorBox->setText(FromCp1251(LogWrittenText(file_name)));
}

size_t CPollWindow::Ask(std::string_view question, std::span<const std::string> answers,
                        size_t default_answer, size_t cancel_answer) {
  if (m_terminating) return cancel_answer;
  QMessageBox box(QMessageBox::Question, windowTitle(), FromCp1251(question), QMessageBox::NoButton,
                  this);
  std::vector<QPushButton*> buttons;
  // One role for all: the box keeps them in the order given.
  for (const std::string& answer : answers)
    buttons.push_back(box.addButton(FromCp1251(answer), QMessageBox::ActionRole));
  if (default_answer < buttons.size()) box.setDefaultButton(buttons[default_answer]);
  // Esc and the close box.
  if (cancel_answer < buttons.size()) box.setEscapeButton(buttons[cancel_answer]);
  box.exec();
  const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
  return chosen == buttons.end() ? cancel_answer : static_cast<size_t>(chosen - buttons.begin());
}

bool CPollWindow::ChooseSaveFile(std::string_view title, std::string_view suggested_name,
                                 ChosenFile& chosen) {
  if (m_terminating) return false;
  QFileDialog dialog(this, FromCp1251(title),
                     QDir::current().absoluteFilePath(FromCp1251(suggested_name)));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the lines go to its end
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  const QString file = dialog.selectedFiles().first();
  chosen.strName = QFile::encodeName(file).toStdString();
  chosen.strText = ToCp1251(QDir::toNativeSeparators(file));
  return true;
}

void CPollWindow::RunAboutBox() {
  if (m_terminating) return;
  CAboutDlg about(this);
  about.exec();
}

void CPollWindow::DefaultSysCommand(unsigned command) {
  switch (command & 0xFFF0u) {
    case SC_MINIMIZE:
      setWindowState((windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
      break;
    case SC_RESTORE:
      setWindowState(windowState() & ~Qt::WindowMinimized);
      break;
    case SC_CLOSE:
      close();  // the close box's road: the exit
      break;
    default:
      break;
  }
}

void CPollWindow::OnPollResult(const PollResult& result) {
  m_monitorModel->Add(result, QDateTime::currentMSecsSinceEpoch(), result.bPeriodic);
  if (m_monitor) {
    ShowLogInMonitor();  // a send may have chosen another log
    m_monitor->NotifyResult();
  }
}

void CPollWindow::ShowLogInMonitor() {
  if (!m_monitor) return;
  const QString path =
      QFileInfo(QFile::decodeName(QByteArray(m_dlg.Engine().LogFile()))).absoluteFilePath();
  m_monitor->SetLogFile(path, static_cast<QCheckBox*>(Control(IDC_LOG_TO_FILE))->isChecked());
}

void CPollWindow::OpenMonitor() {
  if (!m_monitor) {
    m_monitor = new CPollMonitor(*m_monitorModel, this);
    ShowLogInMonitor();
    m_monitor->MoveBeside(this);
  }
  m_monitor->show();
  m_monitor->raise();
  m_monitor->activateWindow();
}

void CPollWindow::OpenPortChooser() {
  if (m_terminating) return;
  if (m_portChooser) {
    m_portChooser->raise();
    m_portChooser->activateWindow();
    return;
  }
  // Window-modal without a loop of its own: the timers go on polling under it.
  m_portChooser = CPortChooser::Create(m_dlg.Devices(), this, m_portLister);
  m_portChooser->setAttribute(Qt::WA_DeleteOnClose);
  m_portChooser->setWindowModality(Qt::WindowModal);
  connect(m_portChooser, &QDialog::accepted, this, [this] { RefreshPortToolTips(); });
  m_portChooser->open();
}

void CPollWindow::OpenInstrumentScan() {
  if (m_terminating || m_dlg.Engine().PollMode() != POLL_IDLE) return;
  if (m_instrumentScan) {
    m_instrumentScan->raise();
    m_instrumentScan->activateWindow();
    return;
  }
  const int port = GetCurSel(IDC_PORT) + 1;
  m_instrumentScan =
      new CInstrumentScanDlg(port, m_dlg.Devices().Device(port), this, m_nScanFirst, m_nScanLast);
  m_instrumentScan->setAttribute(Qt::WA_DeleteOnClose);
  m_instrumentScan->setWindowModality(Qt::WindowModal);
  connect(m_instrumentScan, &CInstrumentScanDlg::NetChosen, this, [this](int net) {
    SetText(IDC_NET_NUMBER, std::to_string(net));
    SetFocus(IDC_NET_NUMBER);
  });
  m_instrumentScan->open();
}

void CPollWindow::EndDialog(int result) {
  done(result);
}

// --- events ---

void CPollWindow::reject() {
  m_dlg.OnCancel();
}

void CPollWindow::accept() {
  m_dlg.OnOK();
}

bool CPollWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (IsEnterKey(key)) {
      m_dlg.OnOK();
      return true;
    }
    if (key->key() == Qt::Key_F1) {
      m_dlg.OnSysCommand(IDM_ABOUTBOX, 0);
      return true;
    }
    if (key->key() == Qt::Key_F2) {
      OpenMonitor();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CPollWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The dialog is walked by the keyboard (Enter moves the focus, not Tab): the focused
  // control shows its focus frame from the start, which the style otherwise draws only after
  // a Tab, and which showing the window has just switched off.
  setAttribute(Qt::WA_KeyboardFocusChange);
}

void CPollWindow::closeEvent(QCloseEvent* event) {
  // The window stays until the exit has run; EndDialog then ends it.
  event->ignore();
  m_dlg.OnCancel();
}

void CPollWindow::contextMenuEvent(QContextMenuEvent* event) {
  // The window manager owns the window's system menu here, so its commands live on the
  // dialog's context menu.
  QMenu menu(this);
  QAction* minimize = menu.addAction(QStringLiteral("Свернуть"));
  QAction* close = menu.addAction(QStringLiteral("Закрыть"));
  menu.addSeparator();
  // The text after the tab is shown as the item's key: F1 opens the box too.
  QAction* about = menu.addAction(QStringLiteral("&О программе...\tF1"));
  QAction* monitor = menu.addAction(QStringLiteral("Монитор опроса...\tF2"));
  QAction* ports = menu.addAction(QStringLiteral("Порты..."));
  QAction* scan = menu.addAction(QStringLiteral("Поиск приборов..."));
  // The line carries one exchange at a time: no scan while periodic polling runs.
  scan->setEnabled(m_dlg.Engine().PollMode() == POLL_IDLE);
  QAction* chosen = menu.exec(event->globalPos());
  if (chosen == minimize) {
    m_dlg.OnSysCommand(SC_MINIMIZE, 0);
  } else if (chosen == close) {
    m_dlg.OnSysCommand(SC_CLOSE, 0);
  } else if (chosen == about) {
    m_dlg.OnSysCommand(IDM_ABOUTBOX, 0);
  } else if (chosen == monitor) {
    OpenMonitor();
  } else if (chosen == ports) {
    OpenPortChooser();
  } else if (chosen == scan) {
    OpenInstrumentScan();
  }
}
