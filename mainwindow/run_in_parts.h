// Work shared out among a few threads: the folder commands and the sort of a large folder
// split their rows into parts and run the parts side by side.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

// Runs work(0) ... work(parts - 1) side by side: part 0 on this thread, the others on
// threads of their own (on this thread, after part 0, should a thread not start). Returns
// once every part has ended, then raises again what the first failing part raised.
inline void RunInParts(std::size_t parts, const std::function<void(std::size_t)>& work) {
  std::vector<std::exception_ptr> errors(parts);
  auto run = [&](std::size_t part) {
    try {
      work(part);
    } catch (...) {
      errors[part] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  std::vector<std::size_t> not_started;
  for (std::size_t part = 1; part < parts; ++part) {
    try {
      helpers.emplace_back(run, part);
    } catch (const std::system_error&) {
      not_started.push_back(part);
    }
  }
  run(0);
  for (std::size_t part : not_started) run(part);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}
