#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/network/transport/ChannelAttribute.h"
#include "velmora/util/Bytes.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class Message;
class Pipeline;

// One peer connection. Its events run on its own serial context (a strand of the worker group), one at a
// time and in order, though not always on the same thread. Writes may come from any thread: each is queued
// to the connection and sent in the order of the calls.
class Channel : public std::enable_shared_from_this<Channel> {
public:
    using Id = uint64_t;
    using Frame = std::shared_ptr<const Bytes>;
    // Bytes that may wait to be written behind the frame in progress: twice the largest frame. A peer that lets
    // more pile up does not read what it is sent, and its connection is closed rather than the node's memory
    // growing with whatever it keeps asking for.
    static constexpr std::size_t kMaxQueuedWriteBytes = 2 * 33554432;

    virtual ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    Id id() const noexcept { return id_; }
    // The numeric IP text of the other end; an IPv4-mapped IPv6 address in dotted form.
    const std::string& remoteHost() const noexcept { return remoteHost_; }
    int32_t remotePort() const noexcept { return remotePort_; }
    // Host and port for log lines: "1.2.3.4:9199" or "[::1]:9199".
    std::string remoteAddress() const;

    template <class T>
    Attribute<T>& attr(const AttributeKey<T>& key) {
        return attributes_.attr(key);
    }
    ChannelAttributes& attributes() noexcept { return attributes_; }

    // Encodes on the calling thread and queues the frame. EncodingException when the message cannot be
    // sent; nothing is queued then and the connection stays usable. A frame that would take the waiting
    // frames past kMaxQueuedWriteBytes closes the connection instead (with a WARN).
    void write(const Message& message);
    // Queues a frame encoded once for many connections (a broadcast).
    void writeFrame(Frame frame) { enqueue(std::move(frame), false); }
    // Closes the connection once this frame has been written, whether the write succeeded or not.
    void writeAndClose(const Message& message);
    void writeFrameAndClose(Frame frame) { enqueue(std::move(frame), true); }

    // Starts closing; idempotent. Queued frames not yet written are dropped.
    virtual void close() = 0;
    virtual bool isActive() const noexcept = 0;
    // Runs the task on the connection's serial context. Exceptions are logged and swallowed.
    virtual void execute(std::function<void()> task) = 0;
    // Runs the task on the serial context after the delay, unless the connection has closed by then.
    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;

    // The inactive notification for observers outside the pipeline (a registry letting go of the
    // connection). Runs once, on the serial context after the pipeline has seen the close; at once on the
    // calling thread when the connection has already closed.
    void addCloseListener(std::function<void()> listener);

    Pipeline& pipeline() noexcept { return *pipeline_; }

protected:
    Channel(std::string remoteHost, int32_t remotePort);

    void setPipeline(std::unique_ptr<Pipeline> pipeline);
    virtual void enqueue(Frame frame, bool closeAfter) = 0;
    // Called once by the implementation after the close has reached the pipeline.
    void notifyClosed() noexcept;
    // A listener that throws is logged; the others still run.
    void runCloseListener(const std::function<void()>& listener) const noexcept;

private:
    Id id_;
    std::string remoteHost_;
    int32_t remotePort_;
    ChannelAttributes attributes_;
    std::unique_ptr<Pipeline> pipeline_;
    Mutex listenersMutex_;
    bool closed_ GUARDED_BY(listenersMutex_) = false;
    std::vector<std::function<void()>> closeListeners_ GUARDED_BY(listenersMutex_);
};

}  // namespace velmora
