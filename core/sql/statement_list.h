// A list of statements held as one text, one statement after another, and
// where each ends in it: a script of many statements costs its text and four
// bytes a statement, not a string each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/connection.h"

namespace quarn::core::sql {

class StatementRanges;  // core/sql/split.h

class StatementList {
 public:
  StatementList() = default;
  StatementList(std::initializer_list<std::string_view> statements);
  // Copies of the texts, one after another.
  StatementList(const std::vector<std::string>& statements);  // NOLINT: a list of texts is one
  // The statements of `script` at `ranges` (in script order): the script
  // itself becomes the text, its statements moved together in place, so
  // nothing is copied.
  StatementList(std::string script, const StatementRanges& ranges);

  std::size_t size() const { return wide_ ? wide_ends_.size() : ends_.size(); }
  bool empty() const { return size() == 0; }
  std::string_view operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : end_of(i - 1);
    return std::string_view(text_).substr(start, end_of(i) - start);
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  void push_back(std::string_view statement);
  // Room for `count` more statements of `bytes` bytes together.
  void reserve(std::size_t count, std::size_t bytes);
  // The bytes of the statements together.
  std::size_t text_bytes() const { return text_.size(); }
  std::vector<std::string> strings() const;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    const_iterator() = default;
    const_iterator(const StatementList* list, std::size_t i) : list_(list), i_(i) {}
    std::string_view operator*() const { return (*list_)[i_]; }
    std::string_view operator[](difference_type n) const {
      return (*list_)[i_ + static_cast<std::size_t>(n)];
    }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++i_;
      return t;
    }
    const_iterator& operator--() {
      --i_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator t = *this;
      --i_;
      return t;
    }
    const_iterator& operator+=(difference_type n) {
      i_ += static_cast<std::size_t>(n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      i_ -= static_cast<std::size_t>(n);
      return *this;
    }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    auto operator<=>(const const_iterator& o) const { return i_ <=> o.i_; }

   private:
    const StatementList* list_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  bool operator==(const StatementList& other) const;

 private:
  // Ranges past 4 GiB of text need the wide form; a list turns wide once.
  void widen();
  std::size_t end_of(std::size_t i) const { return wide_ ? wide_ends_[i] : ends_[i]; }
  std::string text_;
  std::vector<uint32_t> ends_;
  bool wide_ = false;
  std::vector<std::size_t> wide_ends_;
};

}  // namespace quarn::core::sql
