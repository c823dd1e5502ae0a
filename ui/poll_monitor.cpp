#include "poll_monitor.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "cp1251_qt.h"
#include "measurement_log.h"

namespace {

constexpr int kMarginLeft = 64, kMarginRight = 8, kMarginTop = 8, kMarginBottom = 36;
constexpr int64_t kMinSpanMs = 1000;
constexpr int64_t kMaxSpanMs = 6 * 3600 * 1000;

int UtcOffsetSec(int64_t tMs) {
  return QDateTime::fromMSecsSinceEpoch(tMs).offsetFromUtc();
}

QSettings UserSettings() {
  return QSettings(QSettings::UserScope, QStringLiteral("parampoll"), QStringLiteral("parampoll"));
}

const QString kGeometryKey = QStringLiteral("monitor/geometry");

// Where the trend's times and values fall: the plot's rectangle and the ranges it shows.
struct TrendScale {
  QRect plot;
  int64_t t0 = 0, t1 = 0;  // the time range, ms since the epoch
  double span = 1;         // t1 - t0
  double lo = 0, hi = 1;   // the value range

  double X(double t) const {
    return plot.left() + (t - static_cast<double>(t0)) / span * plot.width();
  }
  double Y(double v) const { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); }
};

// The value range of the columns (a flat line in the middle; 0..1 without any), widened to
// whole steps of its ticks, which it returns.
AxisTicks FitValues(TrendScale& scale, const std::vector<TrendColumn>& cols) {
  double lo = 0, hi = 1;
  if (!cols.empty()) {
    lo = cols.front().dMin;
    hi = cols.front().dMax;
    for (const TrendColumn& c : cols) {
      lo = std::min(lo, c.dMin);
      hi = std::max(hi, c.dMax);
    }
    if (hi - lo < 1e-12) {  // a flat line sits in the middle
      const double pad = std::max(std::abs(lo) * 0.01, 0.5);
      lo -= pad;
      hi += pad;
    }
  }
  const AxisTicks ticks = ChooseValueTicks(lo, hi, std::max(scale.plot.height() / 40, 2));
  scale.lo = std::min(lo, std::floor(lo / ticks.dStep) * ticks.dStep);
  scale.hi = std::max(hi, std::ceil(hi / ticks.dStep) * ticks.dStep);
  return ticks;
}

// The value axis: a grid line and a label per tick, as many decimals as the step needs.
void DrawValueGrid(QPainter& p, const TrendScale& scale, const AxisTicks& ticks,
                   const QPalette& palette) {
  const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(ticks.dStep) - 1e-9)));
  const QColor grid = palette.mid().color();
  p.setPen(palette.text().color());
  for (double v = ticks.dFirst; v <= scale.hi + ticks.dStep * 1e-9; v += ticks.dStep) {
    const double y = scale.Y(v);
    p.setPen(grid);
    p.drawLine(QPointF(scale.plot.left(), y), QPointF(scale.plot.right(), y));
    p.setPen(palette.text().color());
    p.drawText(QRectF(0, y - 8, kMarginLeft - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(std::abs(v) < ticks.dStep * 1e-6 ? 0.0 : v, 'f', decimals));
  }
}

// The time axis: a grid line and a label of the local clock per tick, with milliseconds when
// the step is below a second. A label sits centred under its tick, as wide as its text, moved
// inwards where it would pass an edge of the view (`width`); `labels` gets each one.
void DrawTimeGrid(QPainter& p, const TrendScale& scale, const QPalette& palette, int width,
                  std::vector<CTrendView::TimeLabel>& labels) {
  labels.clear();
  const AxisTicks ticks = ChooseTimeTicks(scale.t0, scale.t1, UtcOffsetSec(scale.t1),
                                          std::max(scale.plot.width() / 90, 2));
  const QString format =
      ticks.dStep < 1000 ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss");
  const QColor grid = palette.mid().color();
  const QFontMetricsF metrics(p.font());
  const double height = std::max(16.0, metrics.height());
  for (double t = ticks.dFirst; t <= static_cast<double>(scale.t1); t += ticks.dStep) {
    const double x = scale.X(t);
    p.setPen(grid);
    p.drawLine(QPointF(x, scale.plot.top()), QPointF(x, scale.plot.bottom()));
    p.setPen(palette.text().color());
    const QString text = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t)).toString(format);
    const double w = std::ceil(metrics.horizontalAdvance(text)) + 4;
    const double left = std::clamp(x - w / 2, 0.0, std::max(0.0, width - w));
    const QRectF box(left, scale.plot.bottom() + 14, w, height);
    p.drawText(box, Qt::AlignCenter, text);
    labels.push_back({box, text});
  }
}

// A series' colour: the parameters of the view take these in the order they appear.
const QColor kSeriesColours[] = {QColor(0, 90, 200),  QColor(200, 90, 0),  QColor(0, 140, 60),
                                 QColor(150, 0, 150), QColor(0, 130, 140), QColor(120, 80, 0)};

// "COM2, сетевой номер 7, Z=10h, R=00h": a series' parameter, as the log's header names it.
QString ParameterText(const MonitorSample& s) {
  std::string header = MakeHeaderLine(s.nPort, s.nNetNumber, s.nZ, s.nR);
  while (!header.empty() && (header.back() == '\r' || header.back() == '\n')) header.pop_back();
  return FromCp1251(header);
}

// The numbers: per column a vertical stroke from min to max, joined to the next column of the
// same series. Where a series starts, a dotted line marks the change and its parameter is
// written beside it, in one of a few rows so that labels do not cover each other; `labels`
// gets each one.
void DrawValues(QPainter& p, const TrendScale& scale, const std::vector<TrendColumn>& cols,
                const CMonitorModel& model, const QPalette& palette,
                std::vector<CTrendView::SeriesLabel>& labels) {
  labels.clear();
  p.setRenderHint(QPainter::Antialiasing, false);
  std::vector<const MonitorSample*> parameters;  // in the order of their colours
  QColor colour = kSeriesColours[0];
  const QFontMetricsF metrics(p.font());
  constexpr size_t kLabelRows = 3;
  double rowEnds[kLabelRows];
  std::fill(std::begin(rowEnds), std::end(rowEnds), -1e9);
  QPointF prev;
  for (const TrendColumn& c : cols) {
    const double x = scale.plot.left() + c.nColumn + 0.5;
    if (c.bSeriesStart) {
      const MonitorSample& first = model.At(c.nFirst);
      auto known = std::find_if(parameters.begin(), parameters.end(),
                                [&](const MonitorSample* s) { return s->SameParameter(first); });
      if (known == parameters.end()) known = parameters.insert(parameters.end(), &first);
      colour = kSeriesColours[static_cast<size_t>(known - parameters.begin()) %
                              std::size(kSeriesColours)];
      if (&c != &cols.front()) {
        p.setPen(QPen(palette.mid().color(), 1, Qt::DotLine));
        p.drawLine(QPointF(x, scale.plot.top()), QPointF(x, scale.plot.bottom()));
      }
      // The label goes in the first row at the plot's top that the row's last label leaves
      // free here; where none does, the series goes unlabelled.
      const QString text = ParameterText(first);
      const double width = std::ceil(metrics.horizontalAdvance(text)) + 2;
      // Inside the plot: a label near its right edge moves left.
      const double left = std::max(std::min(x + 3, scale.plot.right() - 2 - width),
                                   static_cast<double>(scale.plot.left() + 2));
      for (size_t row = 0; row < kLabelRows; ++row) {
        const QRectF box(left, scale.plot.top() + 2 + static_cast<double>(row) * metrics.height(),
                         width, metrics.height());
        if (rowEnds[row] > box.left()) continue;
        p.setPen(colour);
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
        labels.push_back({box, text});
        rowEnds[row] = box.right() + 4;
        break;
      }
    }
    p.setPen(QPen(colour, 1));
    const QPointF top(x, scale.Y(c.dMax)), bottom(x, scale.Y(c.dMin));
    const QPointF middle(x, (top.y() + bottom.y()) / 2);
    if (!c.bSeriesStart) p.drawLine(prev, middle);
    p.drawLine(top, bottom);
    prev = middle;
  }
}

// Text values and failures: marks on the time axis, green and red.
void DrawMarks(QPainter& p, const TrendScale& scale, const CMonitorModel& model) {
  for (size_t i = model.LowerBound(scale.t0); i < model.Size(); ++i) {
    const MonitorSample& s = model.At(i);
    if (s.tMs >= scale.t1) break;
    if (s.kind == SAMPLE_NUMBER) continue;
    const double x = scale.X(static_cast<double>(s.tMs));
    p.setPen(s.kind == SAMPLE_FAILURE ? QColor(210, 0, 0) : QColor(0, 150, 0));
    p.drawLine(QPointF(x, scale.plot.bottom() - 8), QPointF(x, scale.plot.bottom() + 4));
  }
}

}  // namespace

QRect PlaceBeside(const QRect& anchor, const QSize& size, const QSize& minimum, const QRect& screen,
                  int gap) {
  const QSize whole = size.boundedTo(screen.size());
  const QSize least = minimum.boundedTo(whole);
  enum Side { kRight, kLeft, kBelow, kAbove };  // in the order tried
  const int room[] = {
      screen.x() + screen.width() - (anchor.x() + anchor.width()) - gap,
      anchor.x() - screen.x() - gap,
      screen.y() + screen.height() - (anchor.y() + anchor.height()) - gap,
      anchor.y() - screen.y() - gap,
  };
  auto along = [](int side, const QSize& s) {
    return side == kRight || side == kLeft ? s.width() : s.height();
  };
  // A window of `s` on `side`: next to the anchor, lined up with its top (or left) edge,
  // inside the screen.
  auto place = [&](int side, const QSize& s) {
    QRect r(anchor.topLeft(), s);
    if (side == kRight) r.moveLeft(anchor.x() + anchor.width() + gap);
    if (side == kLeft) r.moveLeft(anchor.x() - gap - s.width());
    if (side == kBelow) r.moveTop(anchor.y() + anchor.height() + gap);
    if (side == kAbove) r.moveTop(anchor.y() - gap - s.height());
    r.moveLeft(std::clamp(r.x(), screen.x(), screen.x() + screen.width() - s.width()));
    r.moveTop(std::clamp(r.y(), screen.y(), screen.y() + screen.height() - s.height()));
    return r;
  };
  const int sides[] = {kRight, kLeft, kBelow, kAbove};
  for (int side : sides) {
    if (room[side] >= along(side, whole)) return place(side, whole);
  }
  int best = -1;
  for (int side : sides) {
    if (room[side] >= along(side, least) && (best < 0 || room[side] > room[best])) best = side;
  }
  if (best >= 0) {
    QSize s = whole;
    if (best == kRight || best == kLeft) {
      s.setWidth(room[best]);
    } else {
      s.setHeight(room[best]);
    }
    return place(best, s);
  }
  best = kRight;
  for (int side : sides) {
    if (room[side] > room[best]) best = side;
  }
  return place(best, whole);  // pushed against the screen's edge by the clamps
}

// --- the trend ---

CTrendView::CTrendView(const CMonitorModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
  setMinimumSize(240, 180);  // narrow enough to sit beside the dialog on a small screen
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_t1 = QDateTime::currentMSecsSinceEpoch();
}

void CTrendView::SetFollowing(bool follow) {
  if (m_bFollow == follow) return;
  m_bFollow = follow;
  Refresh();
  update();
  emit followChanged(follow);
}

void CTrendView::Refresh() {
  if (!m_bFollow) return;
  m_t1 = m_model.Size() ? std::max(m_model.At(m_model.Size() - 1).tMs + 1, m_t1)
                        : QDateTime::currentMSecsSinceEpoch();
}

void CTrendView::paintEvent(QPaintEvent*) {
  ++m_nPaints;
  QPainter p(this);
  p.fillRect(rect(), palette().base());
  TrendScale scale;
  scale.plot = QRect(kMarginLeft, kMarginTop, std::max(width() - kMarginLeft - kMarginRight, 1),
                     std::max(height() - kMarginTop - kMarginBottom, 1));
  scale.t0 = ViewStart();
  scale.t1 = m_t1;
  scale.span = static_cast<double>(m_spanMs);
  const std::vector<TrendColumn> cols = m_model.Decimate(scale.t0, scale.t1, scale.plot.width());
  const AxisTicks valueTicks = FitValues(scale, cols);

  DrawValueGrid(p, scale, valueTicks, palette());
  DrawTimeGrid(p, scale, palette(), width(), m_timeLabels);
  p.setPen(palette().text().color());
  p.drawRect(scale.plot);
  DrawValues(p, scale, cols, m_model, palette(), m_seriesLabels);
  DrawMarks(p, scale, m_model);
}

void CTrendView::wheelEvent(QWheelEvent* event) {
  // Zoom around the pointer: the time under it stays put.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0) return;
  const double factor = std::pow(1.25, -steps);
  const int plotWidth = std::max(width() - kMarginLeft - kMarginRight, 1);
  const double frac = std::clamp((event->position().x() - kMarginLeft) / plotWidth, 0.0, 1.0);
  const double anchor = static_cast<double>(ViewStart()) + frac * static_cast<double>(m_spanMs);
  const auto span = std::clamp(static_cast<int64_t>(static_cast<double>(m_spanMs) * factor),
                               kMinSpanMs, kMaxSpanMs);
  if (!m_bFollow) {
    m_t1 = static_cast<int64_t>(anchor + (1 - frac) * static_cast<double>(span));
  }
  m_spanMs = span;
  update();
  event->accept();
}

void CTrendView::mousePressEvent(QMouseEvent* event) {
  m_dragX = static_cast<int>(event->position().x());
  m_dragT1 = m_t1;
}

void CTrendView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  // Dragging moves the range with the pointer and stops the follow.
  SetFollowing(false);
  const int plotWidth = std::max(width() - kMarginLeft - kMarginRight, 1);
  const double dx = event->position().x() - m_dragX;
  m_t1 = m_dragT1 - static_cast<int64_t>(dx / plotWidth * static_cast<double>(m_spanMs));
  update();
}

// --- the window ---

CPollMonitor::CPollMonitor(CMonitorModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), m_model(model) {
  setWindowTitle(QStringLiteral("Монитор опроса"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  m_trend = new CTrendView(model, this);
  m_stats = new QLabel(this);
  m_stats->setTextFormat(Qt::PlainText);
  m_stats->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_stats->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  m_reason = new QLabel(this);
  m_reason->setWordWrap(true);
  m_reason->setTextFormat(Qt::PlainText);
  m_reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_reason->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  m_pause = new QPushButton(QStringLiteral("Пауза"), this);
  auto* reset = new QPushButton(QStringLiteral("Сбросить статистику"), this);
  auto* csv = new QPushButton(QStringLiteral("В CSV..."), this);
  auto* png = new QPushButton(QStringLiteral("В PNG..."), this);
  connect(m_pause, &QPushButton::clicked, this,
          [this] { m_trend->SetFollowing(!m_trend->IsFollowing()); });
  connect(m_trend, &CTrendView::followChanged, this, [this](bool follow) {
    m_pause->setText(follow ? QStringLiteral("Пауза") : QStringLiteral("Продолжить"));
  });
  connect(reset, &QPushButton::clicked, this, [this] {
    m_model.ResetStatistics();
    UpdateTexts();
  });
  connect(csv, &QPushButton::clicked, this, &CPollMonitor::AskExportCsv);
  connect(png, &QPushButton::clicked, this, &CPollMonitor::AskExportPng);

  // Where the measurements go, to read or copy; a long path scrolls rather than widen the
  // window.
  auto* log_label = new QLabel(QStringLiteral("Журнал:"), this);
  m_logFile = new QLineEdit(this);
  m_logFile->setObjectName(QStringLiteral("log_file"));
  m_logFile->setReadOnly(true);
  m_logFile->setFrame(false);
  m_logFile->setPlaceholderText(QStringLiteral("не ведётся: запись в файл выключена"));
  log_label->setBuddy(m_logFile);
  auto* log = new QHBoxLayout;
  log->addWidget(log_label);
  log->addWidget(m_logFile, 1);

  auto* run_buttons = new QHBoxLayout;
  run_buttons->addWidget(m_pause);
  run_buttons->addWidget(reset);
  auto* export_buttons = new QHBoxLayout;
  export_buttons->addWidget(csv);
  export_buttons->addWidget(png);
  m_buttons = new QBoxLayout(QBoxLayout::LeftToRight);
  m_buttons->addLayout(run_buttons);
  m_buttons->addStretch();
  m_buttons->addLayout(export_buttons);
  m_texts = new QBoxLayout(QBoxLayout::LeftToRight);
  m_texts->addWidget(m_stats, 1);
  m_texts->addWidget(m_reason, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_trend, 1);
  layout->addLayout(m_texts);
  layout->addLayout(log);
  layout->addLayout(m_buttons);
  // The least size is the narrow arrangement's, so that the window can be made as narrow as
  // that; the width decides the arrangement (resizeEvent).
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  UpdateTexts();
  m_nWideWidth = layout->minimumSize().width();
  const int wide_height = layout->minimumSize().height();
  Arrange(true);
  setMinimumSize(layout->minimumSize().width(), wide_height);
  m_nNarrowExtraHeight = std::max(layout->minimumSize().height() - wide_height, 0);
  Arrange(false);

  m_timer = new QTimer(this);
  m_timer->setSingleShot(true);
  m_timer->setInterval(kRepaintMs);
  connect(m_timer, &QTimer::timeout, this, &CPollMonitor::Repaint);

  resize(720, 520);
  m_bRestored = restoreGeometry(UserSettings().value(kGeometryKey).toByteArray());
}

CPollMonitor::~CPollMonitor() {
  // Open when the tool ends: its place is kept as on a close.
  if (isVisible()) SaveGeometry();
}

void CPollMonitor::SaveGeometry() {
  QSettings settings = UserSettings();
  settings.setValue(kGeometryKey, saveGeometry());
}

void CPollMonitor::NotifyResult() {
  if (!m_timer->isActive() && isVisible()) m_timer->start();
}

void CPollMonitor::Repaint() {
  ++m_nRepaints;
  UpdateTexts();
  m_trend->Refresh();
  m_trend->update();
}

void CPollMonitor::UpdateTexts() {
  m_stats->setText(StatisticsText());
  m_reason->setText(ReasonText());
}

QString CPollMonitor::StatisticsText() const {
  const MonitorStats& s = m_model.Stats();
  const auto times = [](int64_t n) { return CountText(n, "раз", "раза", "раз"); };
  QString text;
  text += CountText(s.nPolls, "опрос", "опроса", "опросов") + '\n';
  text += CountText(s.nValid, "верное значение", "верных значения", "верных значений") + '\n';
  text += QStringLiteral("Нет ответа: ") + times(s.nNoReply) + '\n';
  text += QStringLiteral("Искажённый кадр: ") + times(s.nBadFrame) + '\n';
  text += QStringLiteral("Ошибки прибора: ") + times(s.InstrumentErrorCount());
  QStringList codes;
  for (size_t code = 1; code < s.instrumentErrors.size(); ++code) {
    if (s.instrumentErrors[code]) {
      codes << QStringLiteral("код %1: ").arg(code) + times(s.instrumentErrors[code]);
    }
  }
  if (!codes.isEmpty()) text += QStringLiteral(" (") + codes.join(QStringLiteral("; ")) + ')';
  text += QStringLiteral("\nОшибки порта: ") + times(s.nPortErrors) + '\n';
  text += QStringLiteral("Время обмена, мс: последнее %1, среднее %2, наибольшее %3\n")
              .arg(s.dRttLastMs, 0, 'f', 1)
              .arg(s.RttMeanMs(), 0, 'f', 1)
              .arg(s.dRttMaxMs, 0, 'f', 1);
  text += QStringLiteral("Период, мс: задан %1, получен %2 ± %3\n")
              .arg(s.nPeriodAskedMs)
              .arg(s.dIntervalMeanMs, 0, 'f', 1)
              .arg(s.IntervalSpreadMs(), 0, 'f', 1);
  text += Plural(s.nMergedTicks, "Пропущен ", "Пропущено ", "Пропущено ") +
          CountText(s.nMergedTicks, "такт", "такта", "тактов");
  return text;
}

QString CPollMonitor::ReasonText() const {
  const MonitorFailure& f = m_model.LastFailure();
  if (!f.bAny) return QStringLiteral("Неудачных опросов не было.");
  return QStringLiteral(
             "Последний неудачный опрос, %1:\n%2\nЧто сделать: %3\nПередано: %4\nПринято: %5")
      .arg(QDateTime::fromMSecsSinceEpoch(f.tMs).toString(QStringLiteral("HH:mm:ss.zzz")),
           QString::fromStdString(f.strText), QString::fromStdString(f.strHint),
           QString::fromStdString(f.strSent),
           f.strReceived.empty() ? QStringLiteral("—") : QString::fromStdString(f.strReceived));
}

bool CPollMonitor::ExportCsv(const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const std::string csv =
      m_model.Csv(m_trend->ViewStart(), m_trend->ViewEnd(), UtcOffsetSec(m_trend->ViewEnd()));
  return file.write(csv.data(), static_cast<qint64>(csv.size())) == static_cast<qint64>(csv.size());
}

bool CPollMonitor::ExportPng(const QString& path) const {
  return m_trend->grab().save(path, "PNG");
}

QString CPollMonitor::AskSaveName(const QString& title, const QString& filter,
                                  const QString& suffix) {
  QFileDialog dialog(this, title, QFileInfo(m_strLogFile).absolutePath(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(suffix);  // asks before overwriting the name with its suffix
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  QString path = dialog.selectedFiles().constFirst();
  // A dialog of the platform may give the name as typed.
  if (QFileInfo(path).suffix().isEmpty()) {
    while (path.endsWith(QLatin1Char('.'))) path.chop(1);
    path += QLatin1Char('.') + suffix;
  }
  return path;
}

void CPollMonitor::AskExportCsv() {
  const QString path = AskSaveName(QStringLiteral("Тренд в CSV"), QStringLiteral("CSV (*.csv)"),
                                   QStringLiteral("csv"));
  if (!path.isEmpty()) ExportCsv(path);
}

void CPollMonitor::AskExportPng() {
  const QString path = AskSaveName(QStringLiteral("Тренд в PNG"), QStringLiteral("PNG (*.png)"),
                                   QStringLiteral("png"));
  if (!path.isEmpty()) ExportPng(path);
}

void CPollMonitor::SetLogFile(const QString& path, bool logging) {
  m_strLogFile = path;
  const QString shown = logging ? path : QString();
  if (m_logFile->text() == shown) return;
  m_logFile->setText(shown);
  m_logFile->setCursorPosition(0);
  m_logFile->setToolTip(shown);
}

QString CPollMonitor::LogFileText() const {
  return m_logFile->text();
}

void CPollMonitor::Arrange(bool narrow) {
  if (narrow == m_bNarrow) return;
  m_bNarrow = narrow;
  const auto direction = narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
  m_texts->setDirection(direction);
  m_buttons->setDirection(direction);
  m_stats->setWordWrap(narrow);
}

void CPollMonitor::resizeEvent(QResizeEvent* event) {
  Arrange(width() < m_nWideWidth);
  QWidget::resizeEvent(event);
}

void CPollMonitor::MoveBeside(const QWidget* dialog) {
  const QRect anchor = dialog->frameGeometry();
  const QRect inner = dialog->geometry();
  // This window's frame is known only once it is shown: the dialog's, from the same window
  // manager, stands for it.
  const QPoint frame_offset = inner.topLeft() - anchor.topLeft();
  const QSize frame_extra = anchor.size() - inner.size();
  const QRect screen = dialog->screen()->availableGeometry();
  const QRect remembered(geometry().topLeft() - frame_offset, size() + frame_extra);
  if (m_bRestored && screen.contains(remembered) && !remembered.intersects(anchor)) return;
  // A remembered size is the user's: it is kept, and only the place changes. The usual size
  // gives way to the room there is.
  const QSize least = m_bRestored ? size() : minimumSize();
  QRect r = ::PlaceBeside(anchor, size() + frame_extra, least + frame_extra, screen);
  QSize client = r.size() - frame_extra;
  Arrange(client.width() < m_nWideWidth);
  if (m_bNarrow) {
    // The narrow arrangement stacks the texts: taller by as much, so that the trend keeps its
    // height, where the screen allows.
    const int need = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(client.width())
                                                   : layout()->totalMinimumSize().height();
    client.setHeight(std::min(std::max(client.height() + m_nNarrowExtraHeight, need),
                              screen.height() - frame_extra.height()));
    r.setSize(client + frame_extra);
    if (r.bottom() > screen.bottom()) r.moveBottom(screen.bottom());
  }
  move(r.topLeft());
  resize(client);
}

void CPollMonitor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Repaint();  // what came while it was closed
}

void CPollMonitor::closeEvent(QCloseEvent* event) {
  SaveGeometry();
  m_timer->stop();
  QWidget::closeEvent(event);
}
