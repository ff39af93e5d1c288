#include "PgConnection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The longest single wait: giveUp is asked at least this often.
constexpr int kSliceMs = 50;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string ConnError(const pg_conn* conn) { return conn ? Trimmed(PQerrorMessage(conn)) : "out of memory"; }

}  // namespace

void PgConnCloser::operator()(pg_conn* conn) const { PQfinish(conn); }
void PgResultClearer::operator()(pg_result* result) const { PQclear(result); }

bool CPgConnection::WaitSocket(bool forWrite, Clock::time_point deadline, const GiveUp& giveUp, std::string& error) {
  const int fd = PQsocket(m_conn.get());
  if (fd < 0) return error = "no connection to the server", false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || (giveUp && giveUp())) return error = "the server did not answer in time", false;
    pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return error = std::strerror(errno), false;
  }
}

std::unique_ptr<CPgConnection> CPgConnection::Connect(const std::string& url, Clock::time_point deadline,
                                                      std::string& error, const GiveUp& giveUp) {
  // expand_dbname: the one value may be a whole connection string or URI.
  const char* keys[] = {"dbname", "client_encoding", "application_name", nullptr};
  const char* values[] = {url.c_str(), "UTF8", "tarvisel", nullptr};
  std::unique_ptr<CPgConnection> c(
      new CPgConnection(std::unique_ptr<pg_conn, PgConnCloser>(PQconnectStartParams(keys, values, 1))));
  pg_conn* conn = c->m_conn.get();
  if (!conn || PQstatus(conn) == CONNECTION_BAD) {
    error = ConnError(conn);
    return nullptr;
  }
  // Notices (a table that is there already) are for people at psql, not the download's log.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) {
      error = ConnError(conn);
      return nullptr;
    }
    if (!c->WaitSocket(state == PGRES_POLLING_WRITING, deadline, giveUp, error)) {
      if (error == "the server did not answer in time") error = "no answer from the server in time (connect)";
      return nullptr;
    }
    state = PQconnectPoll(conn);
  }
  if (PQsetnonblocking(conn, 1) != 0) {
    error = ConnError(conn);
    return nullptr;
  }
  return c;
}

PgResult CPgConnection::Exec(const std::string& sql, const PgParams& params, Clock::time_point deadline,
                             std::string& error, const GiveUp& giveUp) {
  pg_conn* conn = m_conn.get();
  if (!Usable()) return error = "the connection is broken", nullptr;
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  const int sent = params.empty() ? PQsendQuery(conn, sql.c_str())
                                  : PQsendQueryParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                                      values.data(), nullptr, nullptr, 0);
  if (!sent) return error = ConnError(conn), nullptr;
  // Out with the whole statement, then in with every result; the last one tells.
  int flushed;
  while ((flushed = PQflush(conn)) == 1) {
    if (!WaitSocket(true, deadline, giveUp, error)) return m_broken = true, nullptr;
    if (!PQconsumeInput(conn)) return m_broken = true, error = ConnError(conn), nullptr;
  }
  if (flushed < 0) return m_broken = true, error = ConnError(conn), nullptr;
  PgResult last;
  std::string failure;
  while (true) {
    while (PQisBusy(conn)) {
      if (!WaitSocket(false, deadline, giveUp, error)) return m_broken = true, nullptr;
      if (!PQconsumeInput(conn)) return m_broken = true, error = ConnError(conn), nullptr;
    }
    PgResult result(PQgetResult(conn));
    if (!result) break;
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && failure.empty()) {
      failure = Trimmed(PQresultErrorMessage(result.get()));
      if (failure.empty()) failure = PQresStatus(status);
    }
    last = std::move(result);
  }
  if (PQstatus(conn) == CONNECTION_BAD) m_broken = true;
  if (!failure.empty()) return error = failure, nullptr;
  if (!last) return error = ConnError(conn), nullptr;
  return last;
}

bool CPgConnection::Run(const std::string& sql, Clock::time_point deadline, std::string& error, const GiveUp& giveUp) {
  return Exec(sql, {}, deadline, error, giveUp) != nullptr;
}

bool CPgConnection::Usable() const { return m_conn && !m_broken && PQstatus(m_conn.get()) == CONNECTION_OK; }

std::string PgText(const pg_result* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return {};
  return std::string(PQgetvalue(result, row, column), static_cast<size_t>(PQgetlength(result, row, column)));
}

bool PgIsNull(const pg_result* result, int row, int column) { return PQgetisnull(result, row, column) != 0; }

int PgRows(const pg_result* result) { return PQntuples(result); }

int64_t PgAffected(pg_result* result) {
  const char* text = PQcmdTuples(result);
  return text && *text ? std::strtoll(text, nullptr, 10) : 0;
}

std::string PgUrlShown(const std::string& url) {
  // postgresql://user:secret@host/db and password=secret in a connection string.
  std::string shown = url;
  const auto scheme = shown.find("://");
  if (scheme != std::string::npos) {
    const auto at = shown.find('@', scheme);
    const auto colon = shown.find(':', scheme + 3);
    if (at != std::string::npos && colon != std::string::npos && colon < at)
      shown.replace(colon + 1, at - colon - 1, "***");
  }
  for (size_t at = shown.find("password="); at != std::string::npos; at = shown.find("password=", at + 1)) {
    size_t end = at + 9;
    while (end < shown.size() && shown[end] != ' ' && shown[end] != '&') ++end;
    shown.replace(at + 9, end - at - 9, "***");
  }
  return shown;
}
