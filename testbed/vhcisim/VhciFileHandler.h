#pragma once
// What the controller directory's files do; VhciFilesystem calls it on its FUSE thread.
#include <sys/types.h>

#include <string>

enum class VhciFile { Nports, Attach, Detach, Status };

class VhciFileHandler {
 public:
  virtual ~VhciFileHandler() = default;
  // Without the module loaded the directory is empty.
  virtual bool loaded() const = 0;
  virtual unsigned statusFileCount() const = 0;
  // The whole text of a readable file; index picks the status file.
  virtual std::string readText(VhciFile file, unsigned index) const = 0;
  // One write into attach or detach: 0 or the errno that the writer's write() gets.
  // writerThread is the thread id of the writing thread.
  virtual int write(VhciFile file, const std::string& text, pid_t writerThread) = 0;
  // Called after each write's answer went out: the work that must wait until the writer
  // is free again.
  virtual void afterAnswer() = 0;
};
