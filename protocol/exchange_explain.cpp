/*
 * Turns an exchange's result and its recorded frames into an explanation class, a message and a
 * hint, all in Windows-1251. The checks run in a fixed order: success, port failure, an error byte
 * from the instrument, and then the fault the reply check recorded. A valid frame that matches
 * none of these counts as a reply for another address. The texts are written in UTF-8 and
 * converted through W.
 */
#include "exchange_explain.h"

#include <algorithm>
#include <cstdio>

#include "cp1251.h"
#include "instrument_port.h"
#include "net_device.h"
#include "port_failure.h"
#include "serial_line.h"
#include "value_text.h"

namespace {

// This caps quoted bytes so that a long broken reply keeps the message short.
constexpr int kShownBytes = 32;  // bytes of a broken reply quoted in the text

std::string W(const std::string& utf8) {
  return Cp1251FromUtf8(utf8);
}

std::string Hex2(unsigned v) {
  char buf[8];
  // Masked to one byte, so a negative Z or R still prints two digits; 26 prints "1Ah".
  std::snprintf(buf, sizeof buf, "%02Xh", v & 0xFFu);
  return buf;
}

std::string Address(int net, int z, int r) {
  return W("сетевой номер ") + std::to_string(net) + ", Z=" + Hex2(static_cast<unsigned>(z)) +
         ", R=" + Hex2(static_cast<unsigned>(r));
}

std::string ReceivedBytes(const ExchangeFrames& port) {
  // Only the first 32 received bytes are shown, and ", ..." marks that more came.
  const int count = std::min<int>(port.m_nRxCount, kShownBytes);
  std::string text = FormatFrameHex(port.m_rxFrame, count);
  if (port.m_nRxCount > kShownBytes) text += ", ...";
  return text;
}

std::string HowTheReadEnded(int read_end) {
  switch (read_end) {
    case READ_END_SILENCE:
      return W("чтение закончила пауза больше 40 мс");
    case READ_END_TIME_LIMIT:
      return W("чтение закончила граница 200 мс");
    case READ_END_FULL:
      return W("чтение закончил заполненный буфер");
    default:
      return W("чтение закончилось");
  }
}

std::string PortHint(int kind) {
  switch (kind) {
    case PORT_NOT_FOUND:
      return W("Проверьте, что адаптер подключён и выбран нужный COM-порт.");
    case PORT_NO_PERMISSION:
      return W("Дайте пользователю доступ к устройству (группа устройства) и войдите заново.");
    case PORT_BUSY:
      return W("Порт занят другой программой: закройте её или выберите другой порт.");
    case PORT_NOT_TERMINAL:
      return W("Выбранное устройство не последовательный порт: проверьте, куда ведёт COM-порт.");
    case PORT_NET_BAD_NAME:
      return W(
          "Сетевой порт пишется tcp://хост:порт или rfc2217://хост:порт, задержка: "
          "?delay=мс.");
    case PORT_NET_UNRESOLVED:
      return W("Проверьте имя сервера порта или укажите его IP-адрес.");
    case PORT_NET_REFUSED:
      return W(
          "Проверьте, что сервер порта (ser2net) запущен и слушает этот TCP-порт, и что "
          "порт не занят другим клиентом.");
    case PORT_NET_TIMEOUT:
      return W(
          "Проверьте сеть и адрес сервера порта; для медленной сети добавьте к имени "
          "?delay=мс.");
    case PORT_NET_CLOSED:
      return W(
          "Сервер порта закрыл соединение (перезапуск, другой клиент, сбой сети): опрос "
          "соединится заново.");
    case PORT_NET_SETTINGS:
      return W(
          "Проверьте режим порта на сервере: для rfc2217:// нужен telnet с RFC 2217, для "
          "порта без telnet укажите tcp://.");
    // Port failure kinds without their own hint fall back to the adapter and driver advice.
    default:
      return W("Проверьте адаптер и его драйвер.");
  }
}

}  // namespace

ExchangeExplanation ExplainExchange(const ExchangeFrames& port, int result, int net, int z, int r) {
  ExchangeExplanation e;
  // A successful exchange returns the default explanation.
  if (result == EXCH_OK) return e;

  if (result == EXCH_PORT_ERROR) {
    e.nClass = EXPLAIN_PORT;
    // The message comes from the port failure recorded during the exchange, and the hint from its
    // kind.
    e.strText = DescribePortFailure(port.m_nPortNumber, port.m_portFailure);
    e.strHint = PortHint(port.m_portFailure.nKind);
    return e;
  }
  // Results from 1 to 255 are taken as the error byte the instrument sent back.
  if (result >= 1 && result <= 255) {
    e.nClass = EXPLAIN_INSTRUMENT_ERROR;
    e.strText = W("Прибор ответил ошибкой ") + Hex2(static_cast<unsigned>(result)) + ".";
    e.strHint = W("Прибор не выдаёт этот параметр: проверьте Z и R по описанию прибора.");
    return e;
  }

  // The rest is phrased from what the reply check recorded.
  const uint8_t* f = port.m_rxFrame;
  // The reply check's fault picks the wording; REPLY_VALID here returns the default explanation.
  switch (port.m_replyCheck.nFault) {
    case REPLY_VALID:
      return e;
    case REPLY_SILENT: {
      e.nClass = EXPLAIN_SILENT;
      NetDevice device;
      std::string ignored;
      // Only a device name that parses as a network port gets the longer wait and the network
      // hint; the parse error is not used.
      if (ParseNetDevice(port.m_strDevice, device, ignored)) {
        // A network port waits its delay allowance longer.
        const std::string waited = device.nDelayMs > 0
                                       ? std::to_string(READ_TOTAL_TIMEOUT_MS + device.nDelayMs) +
                                             W(" мс (200 мс и ") + std::to_string(device.nDelayMs) +
                                             W(" мс на сеть)")
                                       : W("200 мс");
        e.strText = W("Ответа нет: за ") + waited + W(" не пришло ни одного байта.");
        e.strHint =
            W("Проверьте прибор, его сетевой номер и линию за сервером порта; если сеть "
              "медленная, добавьте к имени порта ?delay=мс.");
        return e;
      }
      e.strText = W("Ответа нет: за 200 мс не пришло ни одного байта.");
      e.strHint = W("Проверьте кабель, питание прибора и сетевой номер.");
      return e;
    }
    case REPLY_NO_LENGTH:
    case REPLY_TOO_LONG:
    case REPLY_SHORT:
      // Bytes came, but the frame they announce is not all there (or announces nothing).
      e.nClass = EXPLAIN_PARTIAL;
      e.strText = W("Пришло байт: ") + std::to_string(port.m_nRxCount) +
                  W(", но не целый пакет (") + ReceivedBytes(port) + "); " +
                  HowTheReadEnded(port.m_nReadEnd) + ".";
      // Hitting the time limit suggests a slow line or too frequent polling; any other ending
      // points to the line's speed and parity.
      e.strHint = port.m_nReadEnd == READ_END_TIME_LIMIT
                      ? W("Ответ не уложился в 200 мс: проверьте скорость линии прибора "
                          "(9600 бит/с) или опрашивайте реже.")
                      : W("Проверьте скорость и чётность линии прибора: 9600 бит/с, 8 бит, "
                          "без чётности, 1 стоп-бит.");
      return e;
    case REPLY_CHECKSUM:
      e.nClass = EXPLAIN_CHECKSUM;
      e.strText = W("Пакет пришёл целым, но с неверной контрольной суммой: ожидалась ") +
                  Hex2(port.m_replyCheck.nExpectedSum) + W(", пришла ") +
                  Hex2(f[port.m_nRxLen - 1]) + " (" + ReceivedBytes(port) + ").";
      e.strHint =
          W("Помехи на линии или неверная скорость и чётность: проверьте кабель и "
            "настройки линии прибора.");
      return e;
    // Any other fault falls through to the foreign-reply explanation below.
    default:  // a whole, valid frame for another address
      break;
  }
  e.nClass = EXPLAIN_FOREIGN;
  // A requested address outside 0..255 cannot be shown faithfully in hex, so the text says "the
  // requested one" and the hint gives the ranges instead.
  const bool in_range = net >= 0 && net <= 255 && z >= 0 && z <= 255 && r >= 0 && r <= 255;
  // Bytes 1, 5 and 6 of the reply give the network number, Z and R it answers for.
  e.strText = W("Пришёл верный пакет, но для другого запроса: ") + Address(f[1], f[5], f[6]) +
              W(" вместо ") + (in_range ? Address(net, z, r) : W("запрошенного")) + ".";
  e.strHint = in_range ? W("Это запоздавший ответ прошлого опроса или другой прибор на линии: "
                           "опрашивайте реже или проверьте сетевые номера приборов.")
                       : W("Сетевой номер, Z и R должны быть в пределах 0..255 (Z и R: 00..FF).");
  return e;
}
