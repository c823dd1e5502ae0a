/*
 * Controller of the poll dialog: it reads the controls through IDialogOps into a PollRequest for
 * CPollEngine, shows the results, and serves the engine's callbacks (timers, beep, log in use, log
 * errors, poll results) by keeping the title and the enabled controls in step. The period field
 * goes with periodic polling, and the no-display mark with periodic polling that is also logged.
 * Closing goes through Exit, which asks about lines the engine could not write. OnTerminate
 * instead ends with no box at all and returns its notes as text.
 */
#include "poll_dlg.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>

#include "clock.h"
#include "cp1251.h"
#include "data_types.h"
#include "dialog_ops.h"
#include "file_error_text.h"
#include "port_failure.h"
#include "resource.h"
#include "russian_plural.h"
#include "serial_line.h"
#include "value_text.h"

namespace {

// Built once, on the first call, and shared by every later call.
const std::string& TitleText() {
  static const std::string text = Cp1251FromUtf8("Опрос параметра");
  return text;
}

// The form of a word that agrees with `lines` (RussianPlural), as Windows-1251.
std::string Agreeing(size_t lines, std::string_view one, std::string_view few,
                     std::string_view many) {
  return Cp1251FromUtf8(std::string(RussianPlural(lines, one, few, many)));
}

// The title's part while lines wait in memory after a failed write: " - 2 строки ждут записи".
std::string WaitingLinesTitle(size_t lines) {
  return Cp1251FromUtf8(" - ") + LinesText(lines) +
         Agreeing(lines, " ждёт записи", " ждут записи", " ждут записи");
}

// The question of an exit whose final flush failed, and its answers: the lines saved to a
// file the user chooses, lost, or kept by staying (Enter and Esc).
std::string UnsavedLinesQuestion(size_t lines, const char* file) {
  return LinesText(lines) +
         Agreeing(lines, " измерений не записана в файл ", " измерений не записаны в файл ",
                  " измерений не записаны в файл ") +
         file + Agreeing(lines, ". Сохранить её", ". Сохранить их", ". Сохранить их") +
         Cp1251FromUtf8(" в другой файл? Если выйти без записи, эти измерения будут потеряны.");
}

// These are indices into UnsavedLinesAnswers, so their order must stay the order of that array.
enum : size_t { kSaveLines, kLoseLines, kStay };

std::span<const std::string> UnsavedLinesAnswers() {
  static const std::string answers[] = {
      Cp1251FromUtf8("&Сохранить в файл..."),
      Cp1251FromUtf8("&Выйти без записи"),
      Cp1251FromUtf8("&Остаться"),
  };
  return answers;
}

// The save-file dialog's title.
std::string SaveLinesTitle() {
  return Cp1251FromUtf8("Сохранить строки измерений (дописываются в конец файла)");
}

std::string Decimal(int v) {
  return std::to_string(v);
}

std::string LowerHex(int v) {
  char buf[16];
  // Through unsigned, a negative value prints as its two's complement: -1 gives "ffffffff" with a
  // 32-bit unsigned.
  std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(v));
  return buf;
}

// A list selection; a list without one counts as its first item.
int Selection(IDialogOps& ops, int id) {
  // GetCurSel below zero means no selection; 0 then stands for COM1 in the port list and for the
  // first data type.
  int sel = ops.GetCurSel(id);
  return sel < 0 ? 0 : sel;
}

}  // namespace

// Reads leading spaces and tabs, one optional sign, and the digits up to the first non-digit; text
// with no digits gives 0. The sum wraps in 32 unsigned bits before the cast, so "-12x" gives 12,
// then 0u-12 = 4294967284, which reads as -12, and "4294967297" gives 1.
int ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = v * 10u + static_cast<uint32_t>(text[i] - '0');
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

CPollDlg::CPollDlg(IDialogOps& ops, ISerialLine& line, IClock& clock, CPortDevices devices)
    : m_ops(ops), m_devices(std::move(devices)), m_engine(*this, line, clock) {}

bool CPollDlg::OnInitDialog() {
  m_nPort = 1;
  m_bLogToFile = 0;
  m_bPeriodic = 0;
  m_bNoDisplay = 0;
  m_nNetNumber = 0;
  m_nPeriod = 1000;
  m_nZ = 0;
  m_nR = 0;
  m_nDataType = DATA_FLOAT;
  m_engine.Reset();  // mode, busy flags, header flag, buffer
  m_bFileErrorOpen = false;
  m_bTerminated = false;
  m_bLogTitle = false;
  m_bLinesWaiting = false;
  m_strTitle.clear();

  // LoadSettings also chooses the day's log file, whether or not the settings load.
  const bool loaded = LoadSettings() == SETTINGS_LOADED;

  m_ops.ResetContent(IDC_PORT);
  for (int port = 1; port <= 9; ++port) m_ops.AddString(IDC_PORT, "COM" + std::to_string(port));
  // Item i holds COM(i+1), so the port number less one selects it.
  m_ops.SetCurSel(IDC_PORT, loaded ? m_nPort - 1 : 0);

  m_ops.ResetContent(IDC_DATA_TYPE);
  for (int type = 0; type < DATA_TYPE_COUNT; ++type)
    m_ops.AddString(IDC_DATA_TYPE, DataTypeListText(type));
  m_ops.SetCurSel(IDC_DATA_TYPE, loaded ? m_nDataType : 0);

  m_strNetNumber.clear();
  m_strZ.clear();
  m_strR.clear();
  m_strPeriod.clear();
  m_strSent.clear();
  m_strReceived.clear();
  m_strValue.clear();
  // Without saved settings these fields stay empty; Z and R appear as bare lower-case hex, so 31
  // shows as "1f".
  if (loaded) {
    m_strNetNumber = Decimal(m_nNetNumber);
    m_strZ = LowerHex(m_nZ);
    m_strR = LowerHex(m_nR);
    m_strPeriod = Decimal(m_nPeriod);
  }

  m_ops.Enable(IDC_STOP, false);
  m_ops.SetCheck(IDC_PERIODIC, m_bPeriodic == 1);
  m_ops.Enable(IDC_PERIODIC, true);
  m_ops.Enable(IDC_PERIOD, m_bPeriodic == 1);
  m_ops.SetCheck(IDC_LOG_TO_FILE, m_bLogToFile == 1);
  m_ops.Enable(IDC_LOG_TO_FILE, true);
  m_ops.SetCheck(IDC_NO_DISPLAY, NoDisplayInEffect(SettingsMembers()));
  m_ops.Enable(IDC_NO_DISPLAY, m_bPeriodic == 1 && m_bLogToFile == 1);

  ShowTitle();
  DoDataExchange(false);
  return true;
}

// True copies the seven text controls and the two check marks into the members; false copies the
// members back into the controls. The table keeps each control paired with its member in both
// directions.
void CPollDlg::DoDataExchange(bool bSaveAndValidate) {
  struct TextPair {
    int id;
    std::string* member;
  };
  const TextPair texts[] = {
      {IDC_NET_NUMBER, &m_strNetNumber}, {IDC_Z, &m_strZ},       {IDC_R, &m_strR},
      {IDC_PERIOD, &m_strPeriod},        {IDC_SENT, &m_strSent}, {IDC_RECEIVED, &m_strReceived},
      {IDC_VALUE, &m_strValue},
  };
  if (bSaveAndValidate) {
    for (const TextPair& t : texts) *t.member = m_ops.GetText(t.id);
    m_bPeriodic = m_ops.IsChecked(IDC_PERIODIC) ? 1 : 0;
    m_bLogToFile = m_ops.IsChecked(IDC_LOG_TO_FILE) ? 1 : 0;
  } else {
    for (const TextPair& t : texts) m_ops.SetText(t.id, *t.member);
    m_ops.SetCheck(IDC_PERIODIC, m_bPeriodic != 0);
    m_ops.SetCheck(IDC_LOG_TO_FILE, m_bLogToFile != 0);
  }
}

PollRequest CPollDlg::ReadRequest() {
  DoDataExchange(true);
  m_nPort = Selection(m_ops, IDC_PORT) + 1;
  m_nDataType = Selection(m_ops, IDC_DATA_TYPE);
  m_nNetNumber = ParseDecimal(m_strNetNumber);
  m_nPeriod = ParseDecimal(m_strPeriod);
  m_nZ = ParseHexByte(m_strZ);
  m_nR = ParseHexByte(m_strR);

  PollRequest request;
  request.nPort = m_nPort;
  request.strDevice = m_devices.Device(m_nPort);
  request.nNetNumber = m_nNetNumber;
  request.nZ = m_nZ;
  request.nR = m_nR;
  request.nDataType = m_nDataType;
  request.nPeriod = m_nPeriod;
  // The no-display mark has no member in the exchange; like the other two marks, it is read
  // straight from its control.
  request.bPeriodic = m_ops.IsChecked(IDC_PERIODIC);
  request.bQuiet = m_ops.IsChecked(IDC_NO_DISPLAY);
  request.bLog = m_ops.IsChecked(IDC_LOG_TO_FILE);
  return request;
}

void CPollDlg::OnSend() {
  const PollRequest request = ReadRequest();
  const PollResult result = m_engine.Send(request);
  // m_bPeriodic stays 1 from here until EndPolling, and OnStop takes it as the sign that a
  // periodic run is under way.
  if (request.bPeriodic) {
    m_bPeriodic = 1;
    m_nPeriod = result.nPeriod;  // raised to the 50 ms floor
  }
  m_strSent = result.texts.strSent;
  m_strReceived = result.texts.strReceived;
  m_strValue = result.texts.strValue;
  // The value field's tool tip: why the port failed, or nothing.
  m_ops.SetToolTip(IDC_VALUE, PortFailureText(result.exchange, result.nResult));
  DoDataExchange(false);
}

void CPollDlg::SetTimer(int nTimer, int interval_ms) {
  m_ops.SetTimer(nTimer, interval_ms);
}

void CPollDlg::KillTimer(int nTimer) {
  m_ops.KillTimer(nTimer);
}

void CPollDlg::Beep() {
  if (!m_bTerminated) m_ops.Beep();  // a lost display takes no sound
}

void CPollDlg::OnPollingStarted(int /*nMode*/) {
  m_ops.Enable(IDC_STOP, true);
  // Every input is disabled while polling, so each tick's OnSend reads the same request the run
  // began with.
  for (int id : {IDC_SEND, IDC_PORT, IDC_DATA_TYPE, IDC_NET_NUMBER, IDC_Z, IDC_R, IDC_PERIOD,
                 IDC_PERIODIC, IDC_LOG_TO_FILE, IDC_NO_DISPLAY})
    m_ops.Enable(id, false);
  m_ops.SetFocus(IDC_STOP);
}

// Each shown tick repeats the whole send: it reads the controls, polls through the engine and
// refreshes the fields.
void CPollDlg::OnShownTick() {
  OnSend();
}

void CPollDlg::OnLogInUse(const char* /*szLogFile*/) {
  m_bLogTitle = true;
  ShowTitle();
}

void CPollDlg::OnLogError(const char* szLogFile, const std::string& cause, size_t waiting_lines) {
  // The mark lets ShowTitle add the count of waiting lines; OnLogWritten clears it.
  m_bLinesWaiting = true;
  if (m_bTerminated) return;  // nobody may be there to see it
  // A box inside the poll or the flush would hold up every poll behind it. It opens before
  // the title changes, and takes the title as it was for its own.
  m_ops.ShowLogError(szLogFile, cause, waiting_lines);
  ShowTitle();
}

void CPollDlg::OnLogWritten(const char* szLogFile) {
  m_bLinesWaiting = false;
  if (m_bTerminated) return;
  ShowTitle();
  // A log-error box still open would go on saying that lines wait.
  m_ops.ShowLogWritten(szLogFile);
}

void CPollDlg::OnPollResult(const PollResult& result) {
  m_ops.OnPollResult(result);
  if (m_bLinesWaiting && !m_bTerminated) ShowTitle();  // the poll's line waits too
}

void CPollDlg::ShowTitle() {
  std::string title = m_bLogTitle ? MakeLogTitle(m_engine.LogFile()) : TitleText();
  const size_t waiting = m_engine.WaitingLines();
  // The suffix needs both the mark and a nonzero count from the engine, so a count of zero leaves
  // the title plain even with the mark set.
  if (m_bLinesWaiting && waiting > 0) title += WaitingLinesTitle(waiting);
  // The window is touched only when the text changes; m_strTitle holds what was last set.
  if (title == m_strTitle) return;
  m_strTitle = title;
  m_ops.SetTitle(title);
}

void CPollDlg::ReportFileError(const char* file, const std::string& cause, size_t waiting_lines) {
  // Failures while the box is still open are covered by the box on the screen.
  if (m_bFileErrorOpen) return;
  // The flag is raised around the modal call, so a failure reported again while the box is on
  // screen is dropped; OnTerminate raises it for good.
  m_bFileErrorOpen = true;
  m_ops.ReportFileError(file, cause, waiting_lines);
  m_bFileErrorOpen = false;
}

void CPollDlg::OnTimer(int nIDEvent) {
  m_engine.OnTimer(nIDEvent);
}

// Re-enables the inputs by the same rule as OnPeriodic and OnLogToFile: the period only for
// periodic polling, and the no-display mark only when logging is on too.
void CPollDlg::EndPolling() {
  // Cleared first, so OnStop no longer takes a run as under way.
  m_bPeriodic = 0;
  const bool periodic = m_ops.IsChecked(IDC_PERIODIC);
  const bool log = m_ops.IsChecked(IDC_LOG_TO_FILE);
  m_ops.Enable(IDC_SEND, true);
  m_ops.Enable(IDC_STOP, false);
  for (int id : {IDC_PORT, IDC_DATA_TYPE, IDC_NET_NUMBER, IDC_Z, IDC_R}) m_ops.Enable(id, true);
  if (periodic) m_ops.Enable(IDC_PERIOD, true);
  m_ops.Enable(IDC_PERIODIC, true);
  m_ops.Enable(IDC_LOG_TO_FILE, true);
  if (periodic && log) m_ops.Enable(IDC_NO_DISPLAY, true);
  m_ops.SetFocus(IDC_SEND);
}

void CPollDlg::OnStop() {
  // With m_bPeriodic 0, no periodic run is under way, so the engine's ForgetHeader is the only
  // call made.
  if (m_bPeriodic == 0) {
    m_engine.ForgetHeader();
    return;
  }
  // The controls come back only when the engine reports the run stopped.
  if (m_engine.Stop()) EndPolling();
}

bool CPollDlg::Exit() {
  // The mode is read before m_engine.Exit(), so the branch below sees whether a run was under way
  // when exit was asked.
  const int mode = m_engine.PollMode();
  // The user is asked only when the engine's Exit returns false; a true result from either one
  // lets the tool close.
  if (!m_engine.Exit() && !AskAboutWaitingLines()) {
    // Stay, stopped, with the lines kept for a later write.
    if (mode != POLL_IDLE) {
      m_engine.EndRun();
      EndPolling();
    }
    return false;
  }
  SaveSettings();  // a failure is reported; the tool ends all the same
  return true;
}

bool CPollDlg::AskAboutWaitingLines() {
  for (;;) {
    // The question is rebuilt on each pass from the engine's current count, since a failed save
    // leads back here.
    const std::string question = UnsavedLinesQuestion(m_engine.WaitingLines(), m_engine.LogFile());
    switch (m_ops.Ask(question, UnsavedLinesAnswers(), kStay, kStay)) {
      case kSaveLines:
        if (SaveWaitingLinesAs()) return true;
        break;  // no file, or it did not take them: the question again
      case kLoseLines:
        return true;
      default:
        return false;
    }
  }
}

bool CPollDlg::SaveWaitingLinesAs() {
  IDialogOps::ChosenFile file;
  const std::string suggested = std::string(m_engine.LogFile()) + ".unsaved";
  if (!m_ops.ChooseSaveFile(SaveLinesTitle(), suggested, file)) return false;
  // The lines are counted before the save, so a failure report gives the number of lines the save
  // was handed.
  const size_t lines = m_engine.WaitingLines();
  std::string cause;
  if (!m_engine.SaveWaitingLines(file.strName.c_str(), cause)) {
    // The report shows the chosen file's display text, while the write itself used strName.
    ReportFileError(file.strText.c_str(), cause, lines);
    return false;
  }
  // Drops the waiting count from the title if the engine now reports none.
  ShowTitle();
  return true;
}

std::vector<std::string> CPollDlg::OnTerminate() {
  std::vector<std::string> notes;
  // A second call does nothing and returns no notes.
  if (m_bTerminated) return notes;
  m_bTerminated = true;
  m_bFileErrorOpen = true;  // no box from here on: nobody may be there to close it
  // Finish makes the last write. A non-empty strRescued names the file the lines were saved to
  // instead of the log; when it is empty and nLines is above zero, the lines were lost and
  // strCause says why.
  const CPollEngine::FinalWrite end = m_engine.Finish();
  const size_t n = end.nLines;
  if (!end.strRescued.empty()) {
    notes.push_back(
        LinesText(n) +
        Agreeing(n, " измерений не записана в файл ", " измерений не записаны в файл ",
                 " измерений не записаны в файл ") +
        m_engine.LogFile() +
        Agreeing(n, " и сохранена в файле ", " и сохранены в файле ", " и сохранены в файле ") +
        end.strRescued);
  } else if (n > 0) {
    notes.push_back(LinesText(n) +
                    Agreeing(n, " измерений потеряна: не записана ни в файл ",
                             " измерений потеряны: не записаны ни в файл ",
                             " измерений потеряны: не записаны ни в файл ") +
                    m_engine.LogFile() + Cp1251FromUtf8(", ни рядом с ним: ") + end.strCause);
  }
  std::string cause;
  // The settings are written here, not through SaveSettings, so a failure becomes a note rather
  // than a box.
  if (!WriteSettingsFile(SETTINGS_FILE_NAME, CurrentSettings(), cause))
    notes.push_back(Cp1251FromUtf8("Настройки не сохранены в файле ") + SETTINGS_FILE_NAME + ": " +
                    cause);
  return notes;
}

void CPollDlg::OnCancel() {
  // The dialog ends only when Exit agrees; otherwise it stays open.
  if (Exit()) m_ops.EndDialog(IDCANCEL);
}

namespace {

// Where Enter moves the focus from a control that has no rule of its own in OnOK. From any
// other control it goes to the port list.
struct EnterStep {
  int nFrom;
  int nTo;
};

// From each field, Enter moves to the next one in the form; the three display fields send it back
// to the network number.
constexpr EnterStep kEnterSteps[] = {
    {IDC_PORT, IDC_NET_NUMBER},     {IDC_NET_NUMBER, IDC_Z},       {IDC_Z, IDC_R},
    {IDC_R, IDC_DATA_TYPE},         {IDC_DATA_TYPE, IDC_PERIODIC}, {IDC_PERIOD, IDC_LOG_TO_FILE},
    {IDC_NO_DISPLAY, IDC_SEND},     {IDC_VALUE, IDC_NET_NUMBER},   {IDC_SENT, IDC_NET_NUMBER},
    {IDC_RECEIVED, IDC_NET_NUMBER},
};

// The first entry whose nFrom matches wins; a control not in the table gives IDC_PORT.
int EnterStepFrom(int focus) {
  for (const EnterStep& step : kEnterSteps) {
    if (step.nFrom == focus) return step.nTo;
  }
  return IDC_PORT;
}

}  // namespace

// Enter acts on the focused control instead of closing the dialog: Cancel exits, the two check
// boxes update the controls that depend on them, Send polls, Stop stops, and any other control
// passes the focus on along kEnterSteps.
void CPollDlg::OnOK() {
  const int focus = m_ops.GetFocusId();
  switch (focus) {
    case IDCANCEL:
      OnCancel();
      break;
    case IDC_PERIODIC:
      // Enter does not change the mark; it applies the mark as it stands to the controls that
      // depend on it and moves the focus on.
      if (m_ops.IsChecked(IDC_PERIODIC)) {
        m_ops.Enable(IDC_PERIOD, true);
        if (m_ops.IsChecked(IDC_LOG_TO_FILE)) m_ops.Enable(IDC_NO_DISPLAY, true);
        m_ops.SetFocus(IDC_PERIOD);
      } else {
        m_ops.Enable(IDC_PERIOD, false);
        m_ops.SetCheck(IDC_NO_DISPLAY, false);
        m_ops.Enable(IDC_NO_DISPLAY, false);
        m_ops.SetFocus(IDC_LOG_TO_FILE);
      }
      break;
    case IDC_LOG_TO_FILE:
      if (m_ops.IsChecked(IDC_PERIODIC) && m_ops.IsChecked(IDC_LOG_TO_FILE)) {
        m_ops.Enable(IDC_NO_DISPLAY, true);
        m_ops.SetFocus(IDC_NO_DISPLAY);
      } else {
        m_ops.SetCheck(IDC_NO_DISPLAY, false);
        m_ops.Enable(IDC_NO_DISPLAY, false);
        m_ops.SetFocus(IDC_SEND);
      }
      break;
    case IDC_SEND:
      OnSend();
      m_ops.SetFocus(m_ops.IsChecked(IDC_PERIODIC) ? IDC_STOP : IDC_SEND);
      break;
    case IDC_STOP:
      OnStop();
      // With logging on, the focus goes to the Cancel button, so a second Enter runs OnCancel.
      m_ops.SetFocus(m_ops.IsChecked(IDC_LOG_TO_FILE) ? IDCANCEL : IDC_SEND);
      break;
    default:
      m_ops.SetFocus(EnterStepFrom(focus));
      break;
  }
}

void CPollDlg::OnPeriodic() {
  const bool periodic = m_ops.IsChecked(IDC_PERIODIC);
  const bool log = m_ops.IsChecked(IDC_LOG_TO_FILE);
  if (periodic) {
    m_ops.Enable(IDC_PERIOD, true);
    if (log) {
      m_ops.Enable(IDC_NO_DISPLAY, true);
    } else {
      m_ops.SetCheck(IDC_NO_DISPLAY, false);
      m_ops.Enable(IDC_NO_DISPLAY, false);
    }
  } else {
    m_ops.Enable(IDC_PERIOD, false);
    m_ops.Enable(IDC_NO_DISPLAY, false);  // the mark stays
  }
}

void CPollDlg::OnLogToFile() {
  if (m_ops.IsChecked(IDC_LOG_TO_FILE) && m_ops.IsChecked(IDC_PERIODIC)) {
    m_ops.Enable(IDC_NO_DISPLAY, true);
  } else {
    m_ops.SetCheck(IDC_NO_DISPLAY, false);
    m_ops.Enable(IDC_NO_DISPLAY, false);
  }
}

void CPollDlg::OnSysCommand(unsigned nID, long /*lParam*/) {
  // The system uses the low four bits of a system-command id itself, so they are masked off before
  // the comparison.
  if (((nID & 0xFFF0u) & 0xFFFFu) == IDM_ABOUTBOX)
    m_ops.RunAboutBox();
  else
    m_ops.DefaultSysCommand(nID);
}

int CPollDlg::LoadSettings() {
  m_engine.ChooseLogFile();
  PollSettings s;
  const int result = ReadSettingsFile(SETTINGS_FILE_NAME, s);
  // On any other result, the members keep the defaults that OnInitDialog set.
  if (result == SETTINGS_LOADED) {
    m_nPort = s.nPort;
    m_nNetNumber = s.nNetNumber;
    m_nZ = s.nZ;
    m_nR = s.nR;
    m_nDataType = s.nDataType;
    m_nPeriod = s.nPeriod;
    m_bPeriodic = s.bPeriodic;
    m_bLogToFile = s.bLogToFile;
    m_bNoDisplay = s.bNoDisplay;
  }
  return result;
}

PollSettings CPollDlg::SettingsMembers() const {
  PollSettings s;
  s.nPort = m_nPort;
  s.nNetNumber = m_nNetNumber;
  s.nZ = m_nZ;
  s.nR = m_nR;
  s.nDataType = m_nDataType;
  s.nPeriod = m_nPeriod;
  s.bPeriodic = m_bPeriodic;
  s.bLogToFile = m_bLogToFile;
  s.bNoDisplay = m_bNoDisplay;
  return s;
}

// The check marks come from the controls, since EndPolling clears m_bPeriodic and m_bNoDisplay is
// set only by a settings read; the saved file follows what the user sees.
PollSettings CPollDlg::CurrentSettings() {
  PollSettings s = SettingsMembers();
  s.bPeriodic = m_ops.IsChecked(IDC_PERIODIC) ? 1 : 0;
  s.bLogToFile = m_ops.IsChecked(IDC_LOG_TO_FILE) ? 1 : 0;
  s.bNoDisplay = m_ops.IsChecked(IDC_NO_DISPLAY) ? 1 : 0;
  return s;
}

bool CPollDlg::SaveSettings() {
  std::string cause;
  if (!WriteSettingsFile(SETTINGS_FILE_NAME, CurrentSettings(), cause)) {
    ReportFileError(SETTINGS_FILE_NAME, cause, 0);
    return false;
  }
  return true;
}
