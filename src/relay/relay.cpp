#include "relay/relay.hpp"

#include <sys/socket.h>

#include <atomic>

namespace relay {

namespace {

std::atomic<std::uint64_t> lastId{0};

// The error a reset left on a socket, if any; reading it clears it.
boost::system::error_code pendingError(tcp::socket& s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s.native_handle(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return {};
  return {err, boost::system::system_category()};
}

}  // namespace

std::unique_ptr<Relay> Relay::make(tcp::socket client, tcp::socket target, RelayPolicy policy) {
  return std::unique_ptr<Relay>(new Relay(std::move(client), std::move(target), std::move(policy)));
}

Relay::Relay(tcp::socket client, tcp::socket target, RelayPolicy policy)
    : id_(++lastId),
      client_(std::move(client)),
      target_(std::move(target)),
      errorClosesBoth_(policy.errorClosesBoth),
      onDirectionEnd_(policy.onDirectionEnd),
      meter_(std::move(policy.meter)),
      upload_(*this, client_, target_, std::move(policy.uploadPacer), meter_.get(), Side::upload),
      download_(*this, target_, client_, std::move(policy.downloadPacer), meter_.get(), Side::download) {
  // splice(2) on a blocking socket blocks, SPLICE_F_NONBLOCK or not. Asio's epoll backend has made a socket it
  // waited on non-blocking already (asking again would cost a call each); its io_uring backend never does.
  boost::system::error_code ignored;
  for (tcp::socket* s : {&client_, &target_})
    if (!s->native_non_blocking()) s->native_non_blocking(true, ignored);
  if (meter_) meter_->cutWith(executor(), [this] { close(); });
}

Relay::~Relay() = default;

void Relay::start(std::unique_ptr<Relay> relay) {
  Relay* self = relay.release();
  self->download_.start();
  self->upload_.start();
}

void Relay::close() {
  boost::system::error_code ignored;
  client_.close(ignored);
  target_.close(ignored);
  upload_.cancelWait();
  download_.cancelWait();
}

void Relay::directionEnded(Direction& d, const boost::system::error_code& ec) {
  if (onDirectionEnd_) onDirectionEnd_(&d == &upload_ ? Side::upload : Side::download, ec);
  boost::system::error_code ignored;
  if (ec && ec != boost::asio::error::eof && errorClosesBoth_) {
    close();
  } else if (liveDirections_ > 1) {
    // The last direction to end needs no half-close: both sockets are closed right after, which tells
    // the peers the same.
    d.to().shutdown(tcp::socket::shutdown_send, ignored);
    d.from().shutdown(tcp::socket::shutdown_receive, ignored);
  }
  if (--liveDirections_ > 0) return;
  guard_.reset();  // the relay has ended: counts and registry entry come back now
  meter_.reset();  // and its last bytes go to the account
  close();
  deleteWhenIdle();
}

void Relay::watchForErrors() {
  // A reset that came before this wait left its error behind, and no edge will come again.
  if (auto ec = pendingError(client_); ec) return close();
  if (auto ec = pendingError(target_); ec) return close();
  watchForError(client_, watchingClient_);
  watchForError(target_, watchingTarget_);
}

void Relay::watchForError(tcp::socket& s, bool& watching) {
  if (watching) return;
  watching = true;
  s.async_wait(tcp::socket::wait_error, [this, &s, &watching](const boost::system::error_code& ec) {
    watching = false;
    // Woken without an error (a hang-up after both sides finished, urgent data): nothing to do.
    if (!ec && s.is_open() && pendingError(s)) close();
    deleteWhenIdle();
  });
}

void Relay::deleteWhenIdle() {
  if (liveDirections_ == 0 && !watchingClient_ && !watchingTarget_) delete this;
}

}  // namespace relay
