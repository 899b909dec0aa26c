#pragma once
// What the compression progress window drives: the QVR creation job or the ZIP job. Both report
// through the same progress snapshot, log and result, so the window's figures, pause, cancel
// questions and clean-up serve both.

#include <memory>
#include <string>
#include <vector>

#include "core/create/compression_job.h"

namespace quindrell::gui {

class CreationRun {
public:
    virtual ~CreationRun() = default;
    virtual void start() = 0;
    virtual void wait() = 0;
    virtual bool ended() const = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void cancel(create::CancelMode mode) = 0;
    virtual void setPriority(common::ThreadPriority p) = 0;
    virtual create::JobProgress progress() const = 0;
    virtual std::vector<std::string> takeLog() = 0;
    virtual create::JobResult result() const = 0;
};

template <class Job>
class RunOf final : public CreationRun {
public:
    template <class Settings>
    RunOf(Settings settings, create::JobServices services) : job_(std::move(settings), std::move(services)) {}
    void start() override { job_.start(); }
    void wait() override { job_.wait(); }
    bool ended() const override { return job_.ended(); }
    void pause() override { job_.pause(); }
    void resume() override { job_.resume(); }
    void cancel(create::CancelMode mode) override { job_.cancel(mode); }
    void setPriority(common::ThreadPriority p) override { job_.setPriority(p); }
    create::JobProgress progress() const override { return job_.progress(); }
    std::vector<std::string> takeLog() override { return job_.takeLog(); }
    create::JobResult result() const override { return job_.result(); }

private:
    Job job_;
};

}  // namespace quindrell::gui
