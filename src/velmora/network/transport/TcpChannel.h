#pragma once

// Private to network/: the Asio side of a channel.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "velmora/network/transport/Channel.h"

namespace velmora {

class PipelineFactory;

// A channel over one TCP socket whose executor is the connection's strand.
class TcpChannel final : public Channel {
public:
    static std::shared_ptr<TcpChannel> create(boost::asio::ip::tcp::socket socket);

    // On the strand: builds the pipeline, fires the active event, starts reading, then calls onActive.
    void start(std::shared_ptr<const PipelineFactory> pipelines,
               std::function<void(std::shared_ptr<Channel>)> onActive);

    void close() override;
    bool isActive() const noexcept override { return open_.load(std::memory_order_acquire); }
    void execute(std::function<void()> task) override;
    void schedule(std::chrono::milliseconds delay, std::function<void()> task) override;

protected:
    void enqueue(Frame frame, bool closeAfter) override;

private:
    TcpChannel(boost::asio::ip::tcp::socket socket, std::string host, int32_t port);

    void readNext();
    void writeNext();
    void closeNow() noexcept;
    void transportError(const boost::system::error_code& ec) noexcept;

    struct PendingWrite {
        Frame frame;
        bool closeAfter;
    };

    boost::asio::any_io_executor strand_;
    boost::asio::ip::tcp::socket socket_;
    std::vector<uint8_t> readBuffer_;
    std::deque<PendingWrite> writes_;
    std::size_t waitingBytes_ = 0;  // of the frames in writes_ behind the one being written
    bool writing_ = false;
    bool started_ = false;
    std::atomic<bool> open_{true};
    std::list<std::shared_ptr<boost::asio::steady_timer>> timers_;
};

}  // namespace velmora
