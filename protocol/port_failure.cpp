#include "port_failure.h"

#include <cstdio>

#include "cp1251.h"

namespace {

// The reason in plain words, UTF-8.
const char* ReasonText(int kind) {
  switch (kind) {
    case PORT_NOT_FOUND:
      return "нет такого устройства";
    case PORT_NO_PERMISSION:
      return "нет доступа";
    case PORT_BUSY:
      return "порт занят другой программой";
    case PORT_NOT_TERMINAL:
      return "это не последовательный порт";
    case PORT_NET_BAD_NAME:
      return "неверное имя сетевого порта";
    case PORT_NET_UNRESOLVED:
      return "имя сервера порта не найдено";
    case PORT_NET_REFUSED:
      return "сервер порта отказал в соединении";
    case PORT_NET_TIMEOUT:
      return "сервер порта не отвечает";
    case PORT_NET_CLOSED:
      return "соединение с сервером порта прервано";
    case PORT_NET_SETTINGS:
      return "сервер порта не принял настройки линии";
    default:
      return "не удалось открыть";
  }
}

// How to get access, Windows-1251; empty where the platform has no such fix.
std::string PermissionFix(const std::string& group, bool joined) {
#ifdef _WIN32
  (void)group;
  (void)joined;
  return {};
#else
  const std::string name = group.empty() ? std::string("dialout") : Cp1251FromSystemText(group);
  if (joined) {
    return Cp1251FromUtf8(" Устройство принадлежит группе ") + name +
           Cp1251FromUtf8(
               ": вы уже в ней, но этот сеанс начат раньше - войдите в систему "
               "заново.");
  }
  const std::string join = Cp1251FromUtf8(": выполните ") + "sudo usermod -aG " + name + " $USER" +
                           Cp1251FromUtf8(" и войдите в систему заново.");
  if (group.empty()) {
    return Cp1251FromUtf8(" Доступ к последовательным портам обычно даёт группа dialout") + join;
  }
  return Cp1251FromUtf8(" Устройство принадлежит группе ") + name + join;
#endif
}

// How to get access where no group the user could join gives it: the device's group may
// not read and write it, or it is root's group. Windows-1251.
std::string NoGroupFix(const PortFailure& f) {
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(f.nMode) & 07777u);
  const std::string owner = Cp1251FromSystemText(f.strOwner);
  const std::string group = Cp1251FromSystemText(f.strOwnerGroup);
  std::string text = Cp1251FromUtf8(" Устройство принадлежит ") + owner + ":" + group +
                     Cp1251FromUtf8(" с правами ") + mode + ": ";
  if ((f.nMode & 060) == 060) {
    text += Cp1251FromUtf8("доступ даёт только группа ") + group +
            Cp1251FromUtf8(", вступать в неё не следует.");
  } else {
    text += Cp1251FromUtf8("у группы ") + group +
            Cp1251FromUtf8(" нет прав на чтение и запись, вступление в группу не поможет.");
  }
  text += Cp1251FromUtf8(
      " Поможет правило udev, дающее устройству группу с правами чтения и записи (например, "
      "GROUP=\"dialout\", MODE=\"0660\")");
  // Root opens it whatever the bits say; another owner only when its own bits allow.
  if (f.strOwner == "root" || (f.nMode & 0600) == 0600) {
    text += Cp1251FromUtf8("; пока его открывает только владелец (") + owner + ")";
  }
  return text + ".";
}

}  // namespace

std::string DescribePortFailure(int port, const PortFailure& f) {
  if (f.nKind == PORT_FAILURE_NONE) return {};
  // A port by its number and device; a device named without a port (a plan's line) by itself.
  // The device and group names are the system's bytes; the words are built from UTF-8.
  std::string text;
  if (port > 0) {
    text = "COM" + std::to_string(port);
    if (!f.strDevice.empty()) text += " (" + Cp1251FromSystemText(f.strDevice) + ")";
  } else {
    text = Cp1251FromSystemText(f.strDevice);
  }
  text += ": " + Cp1251FromUtf8(ReasonText(f.nKind));
  if (!f.strSystemText.empty()) text += " (" + f.strSystemText + ")";
  if (f.nKind == PORT_BUSY && !f.strHolder.empty()) {
    text += Cp1251FromUtf8(". Порт держит: ") + Cp1251FromSystemText(f.strHolder);
  }
  text += ".";
  if (f.nKind == PORT_BUSY && !f.strOpenBy.empty()) text += " " + DescribeAlsoOpen(f.strOpenBy);
  if (f.nKind == PORT_NO_PERMISSION && f.bPathDenied) {
    // No group of the device helps: the folder is what keeps the user out.
    text += Cp1251FromUtf8(" Закрыт каталог на пути к устройству: нужны права на его каталоги.");
  } else if (f.nKind == PORT_NO_PERMISSION && !f.strOwner.empty() && f.nMode >= 0) {
    text += NoGroupFix(f);
  } else if (f.nKind == PORT_NO_PERMISSION) {
    text += PermissionFix(f.strGroup, f.bGroupJoined);
  }
  return text;
}

std::string DescribeAlsoOpen(const std::string& open_by) {
  if (open_by.empty()) return {};
  const bool several = open_by.find(" (PID ") != open_by.rfind(" (PID ");
  return Cp1251FromUtf8(several ? "Устройство открыто также программами "
                                : "Устройство открыто также программой ") +
         Cp1251FromSystemText(open_by) + ".";
}

std::string PortFailureText(const ExchangeFrames& exchange, int result) {
  if (result != EXCH_PORT_ERROR) return {};
  return DescribePortFailure(exchange.m_nPortNumber, exchange.m_portFailure);
}
