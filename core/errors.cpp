/*
 * Turns the failures of the PostgreSQL, MySQL and SQL Server client libraries into DbError values.
 * The SQL Server handler texts and libpq's connect text are first parsed into MssqlError and
 * PgError, and the *_error_text converters then choose a kind and a wording. Number or SQLSTATE
 * rules come first where the library supplies one, and network_error_text is the shared fallback
 * that matches on text. Connections ended by the server get their wording from server_closed_text,
 * whose fixed prefix is_server_closed_error looks for. Nothing is kept between calls.
 */
#include "core/errors.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.h"

namespace quarn::core {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t sequence_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  // The first byte gives the length. C0 and C1 are left out because they could only start overlong
  // forms of ASCII, and F5 and up because they would pass U+10FFFF. A stray continuation byte (80
  // to BF) also gives 0.
  size_t n = c >= 0xC2 && c <= 0xDF   ? 2
             : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xF0 && c <= 0xF4 ? 4
                                      : 0;
  // The length check must come before the loop, which reads up to s[i + n - 1]. A sequence cut off
  // by the end of the text counts as ill-formed.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  // After these four first bytes the second byte has a narrower range than 80 to BF. The read is
  // within bounds, since n is at least 2 here.
  unsigned char d = b(i + 1);
  if (c == 0xE0 && d < 0xA0) return 0;  // overlong
  if (c == 0xED && d > 0x9F) return 0;  // surrogate
  if (c == 0xF0 && d < 0x90) return 0;  // overlong
  if (c == 0xF4 && d > 0x8F) return 0;  // beyond U+10FFFF
  return n;
}

}  // namespace

// Valid text is returned as it came, without building a second string. Otherwise the valid start
// is copied, and each byte that begins no well-formed sequence becomes one U+FFFD while the scan
// moves on by that single byte. A three-byte character cut after two bytes, E2 82, thus gives two
// replacements.
std::string valid_error_text(std::string text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t n = sequence_at(text, i);
    if (n == 0) break;
    i += n;
  }
  if (i == text.size()) return text;
  std::string out = text.substr(0, i);
  while (i < text.size()) {
    size_t n = sequence_at(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

namespace {

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

template <size_t N>
bool contains_any(std::string_view hay, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return contains(hay, n); });
}

std::string trim_right(std::string_view s) {
  size_t end = s.size();
  while (end > 0 &&
         (s[end - 1] == '\n' || s[end - 1] == '\r' || s[end - 1] == ' ' || s[end - 1] == '\t')) {
    --end;
  }
  return std::string(s.substr(0, end));
}

// These sentences are constants because the errno rules for MySQL and the text rules in
// network_error_text both return them, so the same failure reads alike for every driver.
constexpr std::string_view kRefused =
    "Connection refused: nothing is listening on that host and port. Is the server running, and "
    "is the port right?";
constexpr std::string_view kUnknownHost = "Unknown host: the host name couldn't be resolved.";
constexpr std::string_view kTimedOut =
    "Timed out: the server didn't answer. Check the host, port, firewall or VPN.";
constexpr std::string_view kTooMany = "The server has too many connections. Try again shortly.";

// The library's text stays in parentheses, because the advice alone doesn't say what went wrong.
std::string tls_sentence(std::string_view original) {
  return "TLS handshake failed. Try turning \"Require TLS\" off or on. (" + std::string(original) +
         ")";
}

// The texts by which our libraries and the resolver say the same things.
constexpr std::array<std::string_view, 2> kRefusedTexts = {
    "connection refused",          // the system's text (libpq, FreeTDS, curl)
    "couldn't connect to server",  // libcurl
};
// Entries in these lists must be lower case: they are looked up in text that ascii_lower has
// folded, so one with a capital would never match.
constexpr std::array<std::string_view, 10> kUnknownHostTexts = {
    "failed to lookup address",
    "nodename nor servname",
    "name or service not known",             // getaddrinfo
    "temporary failure in name resolution",  // getaddrinfo
    "no address associated with hostname",   // getaddrinfo
    "could not translate host name",         // libpq
    "could not resolve host",                // libcurl
    "couldn't resolve host",                 // libcurl
    "unknown server host",                   // MariaDB Connector/C
    "unknown host machine name",             // FreeTDS
};
constexpr std::array<std::string_view, 2> kTimedOutTexts = {
    "timed out",
    "timeout expired",  // libpq's connect_timeout
};
// A TLS failure needs a word from this list and one from the next. "server does not support SSL"
// matches through "ssl" and "not support", while a text that merely mentions SSL doesn't match.
constexpr std::array<std::string_view, 2> kTlsWords = {"tls", "ssl"};
constexpr std::array<std::string_view, 4> kTlsFailures = {
    "not support", "handshake",
    "ssl error",                  // libpq
    "certificate verify failed",  // OpenSSL
};

// The errno that MariaDB Connector/C writes in parentheses at the end of
// "Can't connect to server on 'host' (111)".
std::optional<long> trailing_errno(std::string_view message) {
  std::string t = trim_right(message);
  if (t.size() < 3 || t.back() != ')') return std::nullopt;
  // The last parenthesis counts, so one earlier in the message, such as in the host name, does no
  // harm.
  size_t open = t.rfind('(');
  if (open == std::string::npos) return std::nullopt;
  // The text ends in ')', so the '(' lies before it and the length can't go below zero: "()" gives
  // an empty view, "(111)" gives "111".
  std::string_view num(t.data() + open + 1, t.size() - open - 2);
  // Nine digits at most keep the sum below within a 32-bit long.
  if (num.empty() || num.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : num) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The number decides first and the text second. A 2002 or 2003 whose errno is missing or not
// listed leaves the switch and still gets the text rules. In each pair the first errno is Linux's
// and the second is Windows's.
std::optional<std::string> mysql_client_sentence(uint32_t code, std::string_view message) {
  switch (code) {
    case 2002:  // CR_CONNECTION_ERROR
    case 2003:  // CR_CONN_HOST_ERROR
      if (auto e = trailing_errno(message)) {
        if (*e == 111 || *e == 10061) return std::string(kRefused);   // ECONNREFUSED
        if (*e == 110 || *e == 10060) return std::string(kTimedOut);  // ETIMEDOUT
      }
      break;
    case 2005:  // CR_UNKNOWN_HOST
      return std::string(kUnknownHost);
    case 2026:  // CR_SSL_CONNECTION_ERROR
      return tls_sentence(message);
    default:
      break;
  }
  return network_error_text(message);
}

// The SQLSTATE of the server's FATAL reports that end a connect, by their
// (English) primary message: libpq passes a failed connect on as text only.
std::string connect_fatal_code(std::string_view message) {
  auto starts = [&](std::string_view p) { return message.substr(0, p.size()) == p; };
  // This test must precede the next one, whose "authentication failed for user" is also part of
  // this message and would turn 28P01 into 28000.
  if (starts("password authentication failed for user")) return "28P01";
  if (starts("no pg_hba.conf entry for") || contains(message, "authentication failed for user")) {
    return "28000";
  }
  // The quoted name stands between the two fixed parts, so the start and the rest are matched
  // separately.
  if (starts("role \"") && contains(message, "\" does not exist")) return "28000";
  if (starts("database \"") && contains(message, "\" does not exist")) return "3D000";
  if (starts("sorry, too many clients already") ||
      starts("remaining connection slots are reserved")) {
    return "53300";
  }
  // An empty code means not recognised; the caller then leaves the server's report unset.
  return {};
}

}  // namespace

// Trailing blanks go first, then full stops, so that the stop added here isn't doubled: "Shutdown
// in progress.\n" ends in one stop. A reason made of nothing but stops or blanks gives the bare
// sentence.
std::string server_closed_text(std::string_view reason) {
  std::string r = trim_right(reason);
  while (!r.empty() && r.back() == '.') r.pop_back();
  if (r.empty()) return std::string(kServerClosedConnection) + ".";
  return std::string(kServerClosedConnection) + ": " + r + ".";
}

// Works by prefix alone, so a text for a closed connection has to be built with
// server_closed_text, and nothing may be put in front of it.
bool is_server_closed_error(std::string_view text) {
  return text.substr(0, kServerClosedConnection.size()) == kServerClosedConnection;
}

// The first matching rule wins, and TLS comes last: "SSL connection timed out" gives the time-out
// sentence, not the advice on TLS. Matching uses the folded copy, but the TLS sentence quotes the
// text in its own case.
std::optional<std::string> network_error_text(std::string_view text) {
  std::string lower = ascii_lower(text);
  if (contains_any(lower, kRefusedTexts)) return std::string(kRefused);
  if (contains_any(lower, kUnknownHostTexts)) return std::string(kUnknownHost);
  if (contains_any(lower, kTimedOutTexts)) return std::string(kTimedOut);
  if (contains_any(lower, kTlsWords) && contains_any(lower, kTlsFailures)) {
    return tls_sentence(text);
  }
  return std::nullopt;
}

std::optional<std::string> mysql_server_error_text(uint32_t code, std::string_view message) {
  // The account is cut from the message: from "user 'app'@'localhost' (using password: YES)" the
  // part up to the space is kept and the quotes dropped, giving app@localhost. Without "user " in
  // the message the sentence says "this user".
  std::string who = "this user";
  size_t at = message.find("user ");
  if (at != std::string_view::npos) {
    std::string_view rest = message.substr(at + 5);
    size_t next = rest.find("user ");
    if (next != std::string_view::npos) rest = rest.substr(0, next);
    size_t space = rest.find(' ');
    if (space != std::string_view::npos) rest = rest.substr(0, space);
    who.clear();
    for (char c : rest) {
      if (c != '\'') who.push_back(c);
    }
  }
  std::string msg(message);
  switch (static_cast<uint16_t>(code)) {
    case 1040:
      return std::string(kTooMany);
    case 1044:
      return "Access denied: " + msg;
    case 1045:
      // The server's own note tells a missing password from a wrong one, which call for different
      // advice.
      if (contains(message, "using password: NO")) {
        return "Access denied for " + who +
               ": no password was sent. Enter the password and try again.";
      }
      return "Access denied for " + who + ": wrong user name or password.";
    case 1049:
      return msg + ". Check the default database, or leave it empty.";
    case 1105:
    case 1251:
      // These two codes count as a login failure when the message speaks of authentication. With
      // other text they get no sentence, and mysql_error_text reports them as a query error.
      if (contains(message, "authentication")) return "Authentication method not supported: " + msg;
      return std::nullopt;
    case 1130:
      return "This server doesn't accept connections from your machine for " + who +
             ". Grant access for your host, or connect through SSH.";
    default:
      return std::nullopt;
  }
}

// Code 0, an error without a number, counts as the client's, so its text goes through the network
// rules and isn't shown as "0 (...)".
bool mysql_error_is_client(uint32_t code) {
  return code == 0 || (code >= 2000 && code <= 2999) || (code >= 5000 && code <= 5999);
}

DbError mysql_error_text(const MysqlError& e) {
  // Closed connections are picked out before the split into client and server errors, since they
  // occur on both sides. The kind differs, Query for the server's codes and Other for the
  // library's, but the text has the same prefix.
  switch (e.code) {
    case 1053:  // ER_SERVER_SHUTDOWN
    case 1927:  // ER_CONNECTION_KILLED
    case 4031:  // ER_CLIENT_INTERACTION_TIMEOUT
      return DbError::query(server_closed_text(e.message));
    case 2006:  // CR_SERVER_GONE_ERROR
    case 2013:  // CR_SERVER_LOST
    case 2055:  // CR_SERVER_LOST_EXTENDED
      return DbError::other(server_closed_text(e.message));
    default:
      break;
  }
  if (!mysql_error_is_client(e.code)) {
    if (auto s = mysql_server_error_text(e.code, e.message)) return DbError::connect(*s);
    // Gives for example "1064 (42000): You have an error in your SQL syntax".
    return DbError::query(std::to_string(e.code) + " (" + e.sqlstate + "): " + e.message);
  }
  if (auto s = mysql_client_sentence(e.code, e.message)) return DbError::connect(*s);
  return DbError::other(e.message);
}

DbError postgres_error_text(const PgError& e) {
  if (e.server) {
    const PgServerError& s = *e.server;
    // The login codes must be handled before the severity test: a refused login is FATAL too, and
    // would otherwise be shown as a closed connection.
    if (s.code.size() == 5) {
      if (s.code == "28P01" || s.code == "28000") {
        return DbError::connect("Authentication failed: " + s.message);
      }
      if (s.code == "3D000") {
        return DbError::connect(s.message + ". Check the database name, or leave it empty.");
      }
      if (s.code == "53300") return DbError::connect(std::string(kTooMany));
    }
    // A FATAL report on an open connection ends it (a terminated server
    // process, a shutdown, an idle time-out).
    if (s.severity == "FATAL" || s.severity == "PANIC") {
      return DbError::query(server_closed_text(s.message + " (" + s.code + ")"));
    }
    // Gives for example "ERROR (42P01): relation "t" does not exist", with detail and hint on
    // lines of their own.
    std::string report = s.severity + " (" + s.code + "): " + s.message;
    if (s.detail) report += "\nDETAIL: " + *s.detail;
    if (s.hint) report += "\nHINT: " + *s.hint;
    return DbError::query(std::move(report));
  }
  // The cause is joined on before matching, because the words that the network rules look for may
  // stand there.
  std::string text = e.cause ? e.text + ": " + *e.cause : e.text;
  if (auto s = network_error_text(text)) return DbError::connect(*s);
  if (text.find("server closed the connection unexpectedly") != std::string::npos) {
    return DbError::other(server_closed_text("it ended unexpectedly"));
  }
  return DbError::other(std::move(text));
}

PgError pg_error_of_connect_message(std::string_view message) {
  // libpq repeats the report once per attempt (with and without TLS, each
  // address): keep each line once.
  std::vector<std::string> lines;
  size_t pos = 0;
  // The position may equal the size, as after a final line feed; substr then gives an empty line,
  // which is dropped like other blank ones.
  while (pos <= message.size()) {
    size_t nl = message.find('\n', pos);
    std::string_view line =
        message.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    std::string l = trim_right(line);
    if (!l.empty() && std::find(lines.begin(), lines.end(), l) == lines.end()) {
      lines.push_back(std::move(l));
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  PgError e;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!e.text.empty()) e.text += '\n';
    e.text += lines[i];
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    // The marker is searched for anywhere in the line, since libpq may put the host and "failed: "
    // before it. It is 8 characters long with its two spaces, and the message starts right after
    // it.
    size_t f = lines[i].find("FATAL:  ");
    if (f == std::string::npos) continue;
    std::string msg = lines[i].substr(f + 8);
    std::string code = connect_fatal_code(msg);
    // The first FATAL line decides. When its message isn't recognised, the server's report stays
    // empty and postgres_error_text works from the joined text.
    if (code.empty()) break;
    PgServerError s{"FATAL", code, msg, std::nullopt, std::nullopt};
    // Detail and hint are taken from the lines directly below the report; the first line of
    // another sort ends it, so those of a later attempt aren't mixed in.
    for (size_t j = i + 1; j < lines.size(); ++j) {
      if (lines[j].rfind("DETAIL:  ", 0) == 0) {
        s.detail = lines[j].substr(9);
      } else if (lines[j].rfind("HINT:  ", 0) == 0) {
        s.hint = lines[j].substr(7);
      } else {
        break;
      }
    }
    e.server = std::move(s);
    break;
  }
  return e;
}

// Io texts go through the network rules, Server errors are chosen by number, and Other keeps the
// library's text. Level in the fixed layout is the klass field.
DbError mssql_error_text(const MssqlError& e) {
  switch (e.kind) {
    case MssqlError::Kind::Io:
      if (auto s = network_error_text(e.message)) return DbError::connect(*s);
      return DbError::other(e.message);
    case MssqlError::Kind::Server:
      switch (e.number) {
        case 18456:
          return DbError::connect("Login failed: wrong user name or password. (" + e.message + ")");
        case 4060:
          return DbError::connect(e.message + " Check the default database, or leave it empty.");
        case 18452:
          return DbError::connect(e.message + " Use SQL Server authentication (user + password).");
        default:
          return DbError::query("Msg " + std::to_string(e.number) + ", Level " +
                                std::to_string(e.klass) + ", State " + std::to_string(e.state) +
                                ", Line " + std::to_string(e.line) + ": " + e.message);
      }
    case MssqlError::Kind::Tls:
      return DbError::connect("TLS handshake failed (" + e.message +
                              "). For a self-signed certificate turn on \"Trust server "
                              "certificate\".");
    case MssqlError::Kind::Other:
      break;
  }
  return DbError::other(e.message);
}

MssqlError mssql_dblib_error(int dberr, int oserr, std::string_view dberrstr,
                             std::string_view oserrstr) {
  MssqlError e;
  e.message = std::string(dberrstr);
  // The system's text is added because db-lib's own may only say that connecting failed, while
  // "connection refused" stands in the system's. An oserr of 0 means there is none to add.
  if (oserr != 0 && !oserrstr.empty()) e.message += ": " + std::string(oserrstr);
  std::string lower = ascii_lower(e.message);
  // Tested before the number, since a TLS failure under a number such as 20002 would otherwise
  // become Io and miss the certificate advice. Unknown host is exempt and stays Io, where
  // network_error_text tries the host texts before TLS.
  if (dberr != 20013 && contains_any(lower, kTlsWords) && contains_any(lower, kTlsFailures)) {
    e.kind = MssqlError::Kind::Tls;
    return e;
  }
  switch (dberr) {
    case 20002:  // SYBEFCON: connection failed
    case 20003:  // SYBETIME: timed out
    case 20004:  // SYBEREAD
    case 20006:  // SYBEWRIT
    case 20008:  // SYBESOCK
    case 20009:  // SYBECONN: unable to connect
    case 20013:  // SYBEUHST: unknown host
      e.kind = MssqlError::Kind::Io;
      break;
    default:
      e.kind = MssqlError::Kind::Other;
      break;
  }
  return e;
}

// The views are copied into strings, so the result doesn't depend on the handler's buffers. Server
// and procedure are kept as data; mssql_error_text doesn't show them.
MssqlError mssql_server_message(int32_t number, int32_t state, int32_t klass,
                                std::string_view message, std::string_view server,
                                std::string_view procedure, int32_t line) {
  MssqlError e;
  e.kind = MssqlError::Kind::Server;
  e.number = number;
  e.state = state;
  e.klass = klass;
  e.message = std::string(message);
  e.server = std::string(server);
  e.procedure = std::string(procedure);
  e.line = line;
  return e;
}

}  // namespace quarn::core
