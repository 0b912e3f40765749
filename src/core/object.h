// SPDX-License-Identifier: GPL-2.0-or-later
// Object is the root of the boxed values (Boolean, Integer) and of String,
// so that a configuration item can hold any of them behind one pointer and
// be asked at run time what it holds.
//
// toString returns a new heap String owned by the caller. Boxed values are
// not shared between threads.
#ifndef QVL_CORE_OBJECT_H_
#define QVL_CORE_OBJECT_H_

class String;

class Object {
 public:
  constexpr Object() = default;
  virtual ~Object() = default;

  // True when className is the object's own class name or "Object"
  // (exact, case-sensitive).
  virtual bool instanceOf(const char* className) const;
  // A new heap String owned by the caller.
  virtual String* toString() const = 0;
};

class Boolean : public Object {
 public:
  explicit Boolean(bool value) : value(value) {}
  bool instanceOf(const char* className) const override;
  // "true" or "false".
  String* toString() const override;

  bool value;
};

class Integer : public Object {
 public:
  explicit Integer(int value) : value(value) {}
  bool instanceOf(const char* className) const override;
  // The decimal text.
  String* toString() const override;

  int value;
};

#endif  // QVL_CORE_OBJECT_H_
