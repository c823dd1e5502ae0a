/*
 * A Qt dialog that lets the user pick, for each mapped port, the device it opens. Each port gets a
 * row with a label, an editable combo box and a status label, kept in m_rows at index n -
 * kFirstMappedPort. FillChoices fills a box with a default entry, the listed devices and any
 * earlier choice that is absent, then UpdateStatus probes the chosen device. Refresh reads the
 * device list again but keeps every current choice. accept writes the map to the file and gives it
 * to m_devices only if the write succeeds.
 */
#include "port_chooser.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringList>
#include <QVBoxLayout>
#include <utility>

#include "app_icon.h"
#include "cp1251.h"
#include "cp1251_qt.h"
#include "dialog_units.h"
#include "net_device.h"
#include "port_failure.h"
#include "port_map_file.h"
#include "serial_line.h"

namespace {

// What an entry of a port's list stands for: the device path (system bytes; empty for the
// platform's own name) and its description (Windows-1251).
constexpr int kDeviceRole = Qt::UserRole;
// Entries carry raw bytes in these roles; the default entry at index 0 sets neither, so reading it
// gives an invalid QVariant and Bytes turns that into an empty string, meaning the platform's own
// device.
constexpr int kAboutRole = Qt::UserRole + 1;

QString PathText(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

QString SystemText(const std::string& text) {
  return QString::fromLocal8Bit(text.c_str());
}

std::string Bytes(const QVariant& data) {
  return data.toByteArray().toStdString();
}

// Everything known about a device present, one item a line.
QString DeviceDetails(const SerialPortInfo& port) {
  // The description always comes first, then the stable name and the current node; the optional
  // fields below add a line each only when they are not empty.
  QStringList lines{FromCp1251(DescribeSerialPort(port))};
  lines << QStringLiteral("Постоянное имя: %1").arg(PathText(port.strStableName));
  lines << QStringLiteral("Устройство сейчас: %1").arg(PathText(port.strNode));
  const std::pair<const char*, const std::string*> fields[] = {
      {"Изготовитель", &port.strMaker},    {"Модель", &port.strModel},
      {"Серийный номер", &port.strSerial}, {"Идентификаторы USB", &port.strIds},
      {"Драйвер", &port.strDriver},
  };
  for (const auto& [name, value] : fields) {
    if (!value->empty())
      lines << QString::fromUtf8(name) + QStringLiteral(": ") + SystemText(*value);
  }
  return lines.join(QLatin1Char('\n'));
}

// Lists the devices with `lister` into `ports`; the reason, Windows-1251, when it could not.
std::string ListDevices(const PortLister& lister, std::vector<SerialPortInfo>& ports) {
  // The vector is emptied before each listing, so a Refresh never carries over devices from the
  // previous list.
  ports.clear();
  std::string error;
  // A failure with no reason still gets a fixed text, so ShowListError shows the label for every
  // failure; when the lister succeeds, the error is returned as the lister left it.
  if (!lister(ports, error) && error.empty()) error = Cp1251FromUtf8("список устройств недоступен");
  return error;
}

}  // namespace

CPortChooser::CPortChooser(std::vector<SerialPortInfo> ports, std::string list_error,
                           CPortDevices& devices, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_devices(devices),
      m_ports(std::move(ports)),
      m_strListError(std::move(list_error)) {
  setObjectName(QStringLiteral("port_chooser"));
  setFont(DialogFont());
  setWindowTitle(QStringLiteral("Порты"));
  setWindowIcon(ApplicationIcon());

  auto* layout = new QVBoxLayout(this);
  QString intro = QStringLiteral("Устройство, которое открывает каждый порт.");
  if (const std::string file = PortMapFileName(); !file.empty()) {
    intro += QStringLiteral(" Выбор хранится в файле %1.").arg(PathText(file));
  }
  auto* intro_label = new QLabel(intro, this);
  intro_label->setTextFormat(Qt::PlainText);
  intro_label->setWordWrap(true);
  layout->addWidget(intro_label);
  m_listErrorLabel = new QLabel(this);
  m_listErrorLabel->setTextFormat(Qt::PlainText);
  m_listErrorLabel->setWordWrap(true);
  layout->addWidget(m_listErrorLabel);

  auto* grid = new QGridLayout;
  // The status column is sized for about 48 average characters, so most status texts wrap instead
  // of widening the dialog.
  const int status_width = fontMetrics().averageCharWidth() * 48;
  for (int n = kFirstMappedPort; n <= kLastMappedPort; ++n) {
    // The first mapped port uses row 0, the next one row 1, and so on.
    PortRow& row = m_rows[static_cast<size_t>(n - kFirstMappedPort)];
    auto* label = new QLabel(QStringLiteral("COM%1").arg(n), this);
    row.choice = new QComboBox(this);
    // Editable: a device not in the list is typed in, a network port above all
    // (tcp://host:port, rfc2217://host:port).
    row.choice->setEditable(true);
    // With NoInsert, pressing Enter never turns typed text into a new entry, so the entries stay
    // the listed devices; ChosenMapping relies on this to tell typed text from a picked entry.
    row.choice->setInsertPolicy(QComboBox::NoInsert);
    row.choice->lineEdit()->setPlaceholderText(QStringLiteral("tcp://хост:порт"));
    row.choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    row.choice->setMinimumContentsLength(36);
    label->setBuddy(row.choice);
    row.status = new QLabel(this);
    row.status->setTextFormat(Qt::PlainText);
    row.status->setWordWrap(true);
    row.status->setMinimumWidth(status_width);
    // The fix for a missing permission is a command to copy.
    row.status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Mapped reports where the port's device comes from; a port set by the environment keeps its
    // box disabled, and UpdateStatus says why.
    int source = PORT_SOURCE_DEFAULT;
    devices.Mapped(n, &source);
    row.byEnvironment = source == PORT_SOURCE_ENVIRONMENT;
    row.choice->setEnabled(!row.byEnvironment);
    const int line = n - kFirstMappedPort;
    grid->addWidget(label, line, 0, Qt::AlignTop);
    grid->addWidget(row.choice, line, 1, Qt::AlignTop);
    grid->addWidget(row.status, line, 2, Qt::AlignTop);
    // The signals are connected after the first fill; FillChoices blocks them anyway and calls
    // UpdateStatus once itself.
    FillChoices(n, devices.Map().Get(n));
    // Picking an entry and typing both probe the device again, so the status always follows the
    // box.
    connect(row.choice, &QComboBox::currentIndexChanged, this, [this, n] { UpdateStatus(n); });
    connect(row.choice, &QComboBox::editTextChanged, this, [this, n] { UpdateStatus(n); });
  }
  grid->setColumnStretch(2, 1);
  layout->addLayout(grid);

  auto* buttons = new QDialogButtonBox(this);
  m_refresh = buttons->addButton(QStringLiteral("Обновить"), QDialogButtonBox::ActionRole);
  // Refresh is not an auto-default button, so Enter in a combo box triggers OK, the default
  // button.
  m_refresh->setAutoDefault(false);
  m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  m_ok->setDefault(true);
  buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole)->setAutoDefault(false);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &CPortChooser::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CPortChooser::reject);
  connect(m_refresh, &QPushButton::clicked, this, &CPortChooser::Refresh);
  // With an empty list_error the label stays hidden.
  ShowListError();
}

CPortChooser* CPortChooser::Create(CPortDevices& devices, QWidget* parent, PortLister lister) {
  std::vector<SerialPortInfo> ports;
  std::string error = ListDevices(lister, ports);
  auto* chooser = new CPortChooser(std::move(ports), std::move(error), devices, parent);
  // The lister is stored so that Refresh lists the devices the same way Create did.
  chooser->SetLister(std::move(lister));
  return chooser;
}

void CPortChooser::Refresh() {
  // The choices are read before the boxes are cleared. A device that was typed in then comes back
  // as an entry of its own through FillChoices.
  const CPortMap chosen = ChosenMap();
  m_strListError = ListDevices(m_lister, m_ports);
  ShowListError();
  for (int n = kFirstMappedPort; n <= kLastMappedPort; ++n) FillChoices(n, chosen.Get(n));
}

PortMapping CPortChooser::ChosenMapping(int n) const {
  const QComboBox* choice = Choice(n);
  const QString typed = choice->currentText().trimmed();
  // A picked entry counts only while the box text still matches it after trimming; editing
  // "/dev/ttyS0" to "/dev/ttyS1" makes it typed text. Untouched, the default entry yields an empty
  // device and description.
  if (choice->currentIndex() >= 0 && typed == choice->itemText(choice->currentIndex()).trimmed()) {
    return PortMapping{Bytes(choice->currentData(kDeviceRole)),
                       Bytes(choice->currentData(kAboutRole))};
  }
  // Typed in: a path, a name under /dev/serial/by-id or a network port; nothing is the
  // default.
  return PortMapping{ExpandDeviceName(QFile::encodeName(typed).toStdString()), {}};
}

CPortMap CPortChooser::ChosenMap() const {
  CPortMap map;
  for (int n = kFirstMappedPort; n <= kLastMappedPort; ++n) map.Set(n, ChosenMapping(n));
  return map;
}

void CPortChooser::accept() {
  // m_devices changes only after SavePortMap succeeds, so a failed write leaves the running map as
  // it was.
  const CPortMap map = ChosenMap();
  const std::string file = PortMapFileName();
  std::string cause;
  QString text;
  // An empty file name means there is nowhere to save; the dialog stays open and explains why.
  if (file.empty()) {
    text = QStringLiteral("Выбор портов не сохранён: не задана домашняя папка (HOME).");
  } else if (SavePortMap(file, map, cause)) {
    m_devices.SetMap(map);
    QDialog::accept();
    return;
  } else {
    text = QStringLiteral("Ошибка при записи файла %1:\n%2").arg(PathText(file), FromCp1251(cause));
  }
  // Window-modal without a loop of its own: the chooser stays as it was, to try again or
  // cancel.
  auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
  // open() returns at once and WA_DeleteOnClose frees the box when it closes, so repeated failures
  // do not pile up boxes.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void CPortChooser::FillChoices(int n, const PortMapping& chosen) {
  QComboBox* choice = Choice(n);
  {
    // One status update after the list is complete, not one per entry.
    const QSignalBlocker block(choice);
    choice->clear();
    // This entry has no data in either role, which ChosenMapping reads as the platform's default
    // device.
    choice->addItem(QStringLiteral("по умолчанию (%1)").arg(PathText(PlatformPortDeviceName(n))));
    int selected = 0;
    for (const SerialPortInfo& port : m_ports) {
      const std::string about = DescribeSerialPort(port);
      QString text = PathText(port.strStableName);
      // The description is appended only when it differs from the stable name in Windows-1251, so
      // a device described only by its name is not shown twice.
      if (about != Cp1251FromSystemText(port.strStableName)) {
        text += QStringLiteral(" — ") + FromCp1251(about);
      }
      const int index = choice->count();
      choice->addItem(text);
      choice->setItemData(index, QByteArray::fromStdString(port.strStableName), kDeviceRole);
      choice->setItemData(index, QByteArray::fromStdString(about), kAboutRole);
      choice->setItemData(index, DeviceDetails(port), Qt::ToolTipRole);
      // Devices are matched by stable name. An empty chosen device leaves the default entry
      // selected.
      if (!chosen.strDevice.empty() && port.strStableName == chosen.strDevice) selected = index;
    }
    // selected is still 0 only when a non-empty choice matched none of the listed devices, because
    // any listed match has index 1 or above.
    if (!chosen.strDevice.empty() && selected == 0) {
      // The device chosen before, not among those present: kept, so that OK does not lose it.
      const QString path = PathText(chosen.strDevice);
      // A network port is there when its server answers, which only an exchange shows.
      const bool present = IsNetworkDevice(chosen.strDevice) || QFileInfo::exists(path);
      QString text = path;
      QStringList tip{path};
      if (!chosen.strAbout.empty()) {
        text += QStringLiteral(" — ") + FromCp1251(chosen.strAbout);
        tip << FromCp1251(chosen.strAbout);
      }
      if (!present) {
        text += QStringLiteral(" (отсутствует)");
        tip << QStringLiteral("Устройство отсутствует.");
      }
      selected = choice->count();
      choice->addItem(text);
      choice->setItemData(selected, QByteArray::fromStdString(chosen.strDevice), kDeviceRole);
      choice->setItemData(selected, QByteArray::fromStdString(chosen.strAbout), kAboutRole);
      choice->setItemData(selected, tip.join(QLatin1Char('\n')), Qt::ToolTipRole);
    }
    // This selection happens while signals are blocked, so the single UpdateStatus below is the
    // only probe for this fill.
    choice->setCurrentIndex(selected);
    // The dropped list shows the entries whole, however narrow the closed box is.
    QAbstractItemView* view = choice->view();
    // The popup list is at least as wide as its widest entry plus a vertical scroll bar.
    view->setMinimumWidth(view->sizeHintForColumn(0) +
                          view->verticalScrollBar()->sizeHint().width());
  }
  UpdateStatus(n);
}

void CPortChooser::UpdateStatus(int n) {
  const PortRow& row = Row(n);
  QString text;
  std::string device;
  if (row.byEnvironment) {
    // For a port set by the environment, the device comes from the environment and the box is
    // ignored.
    device = m_devices.Mapped(n);
    text = QStringLiteral("Порт задан переменной окружения PARAMPOLL_COM%1, она важнее выбора. ")
               .arg(n);
  } else {
    device = ChosenMapping(n).strDevice;
  }
  // An empty device stands for the platform's own name for port n.
  if (device.empty()) device = PlatformPortDeviceName(n);
  // The probe result picks one of four messages: a network port (not connected to here), a free
  // port, a port open elsewhere that still opens, or the failure itself.
  const PortFailure failure = ProbePortDevice(device);
  if (failure.nKind == PORT_FAILURE_NONE && IsNetworkDevice(device)) {
    // Not connected to from here: a server takes one client at a time, and polling may be
    // using it.
    text += QStringLiteral("COM%1 (%2): сетевой порт, соединение проверяется при опросе.")
                .arg(n)
                .arg(PathText(device));
  } else if (failure.nKind == PORT_FAILURE_NONE && failure.strOpenBy.empty()) {
    text += QStringLiteral("COM%1 (%2): порт свободен и откроется.").arg(n).arg(PathText(device));
  } else if (failure.nKind == PORT_FAILURE_NONE) {
    // Open elsewhere without a lock or exclusive mode: the port opens all the same.
    text += QStringLiteral("COM%1 (%2): порт откроется. ").arg(n).arg(PathText(device)) +
            FromCp1251(DescribeAlsoOpen(failure.strOpenBy));
  } else {
    text += FromCp1251(DescribePortFailure(n, failure));
  }
  row.status->setText(text);
}

void CPortChooser::ShowListError() {
  m_listErrorLabel->setText(FromCp1251(m_strListError));
  // The label is hidden whenever there is no list error.
  m_listErrorLabel->setVisible(!m_strListError.empty());
}
