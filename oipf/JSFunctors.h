#ifndef OIPF_JSFUNCTORS_H
#define OIPF_JSFUNCTORS_H

#include <cstdint>

#include "npruntime.h"

namespace OipfJavaScript {

// A script method of an object: called with the script's arguments, fills
// result; false becomes a script exception.
class IMethodFunctor {
public:
    virtual bool operator()(const NPVariant* args, uint32_t count, NPVariant* result) = 0;
    virtual ~IMethodFunctor() {}
};

template <class T>
class CMethodFunctor : public IMethodFunctor {
public:
    typedef bool (T::*Method)(const NPVariant* args, uint32_t count, NPVariant* result);

    CMethodFunctor(T* object, Method method) : m_object(object), m_method(method) {}
    bool operator()(const NPVariant* args, uint32_t count, NPVariant* result) override {
        return m_object && m_method ? (m_object->*m_method)(args, count, result) : false;
    }

    T* m_object;
    Method m_method;
};

template <class T>
IMethodFunctor* make_method(T* object, typename CMethodFunctor<T>::Method method) {
    return new CMethodFunctor<T>(object, method);
}

// A script property of an object: a missing getter or setter makes that
// access fail.
class IPropertyFunctor {
public:
    virtual bool GetProp(NPVariant* result) = 0;
    virtual bool SetProp(const NPVariant* value) = 0;
    virtual ~IPropertyFunctor() {}
};

template <class T>
class CPropertyFunctor : public IPropertyFunctor {
public:
    typedef bool (T::*Getter)(NPVariant* result);
    typedef bool (T::*Setter)(const NPVariant* value);

    CPropertyFunctor(T* object, Getter getter, Setter setter = nullptr)
        : m_object(object), m_getter(getter), m_setter(setter) {}
    bool GetProp(NPVariant* result) override {
        return m_object && m_getter ? (m_object->*m_getter)(result) : false;
    }
    bool SetProp(const NPVariant* value) override {
        return m_object && m_setter ? (m_object->*m_setter)(value) : false;
    }

    T* m_object;
    Getter m_getter;
    Setter m_setter;
};

template <class T>
IPropertyFunctor* make_property(T* object, typename CPropertyFunctor<T>::Getter getter) {
    return new CPropertyFunctor<T>(object, getter);
}

}  // namespace OipfJavaScript

#endif
