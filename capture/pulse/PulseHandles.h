#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

namespace pastframe::pulse {

// Owning handles of libpulse objects. A context or stream is disconnected by its owner, under
// the mainloop lock, before its handle lets go of it.
struct MainloopDeleter {
    void operator()(pa_threaded_mainloop* mainloop) const { pa_threaded_mainloop_free(mainloop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const { pa_context_unref(context); }
};
struct StreamDeleter {
    void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};
struct OperationDeleter {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
struct ProplistDeleter {
    void operator()(pa_proplist* proplist) const { pa_proplist_free(proplist); }
};

using MainloopHandle = std::unique_ptr<pa_threaded_mainloop, MainloopDeleter>;
using ContextHandle = std::unique_ptr<pa_context, ContextDeleter>;
using StreamHandle = std::unique_ptr<pa_stream, StreamDeleter>;
using OperationHandle = std::unique_ptr<pa_operation, OperationDeleter>;
using ProplistHandle = std::unique_ptr<pa_proplist, ProplistDeleter>;

} // namespace pastframe::pulse
