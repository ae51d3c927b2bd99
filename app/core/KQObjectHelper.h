#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

class Serializable;

// A property value: a plain value, or another object with properties of its own.
using PropertyValue = std::variant<platform::Value, std::shared_ptr<const Serializable>>;

// An object whose declared properties can be listed and read by name (the records the push
// channel logs, for example). Each class lists the properties it declares itself; the chain
// of base classes is given by depPPList.
class Serializable {
public:
    virtual ~Serializable() = default;
    virtual std::string className() const = 0;
    // Properties declared by the object's own class, in declaration order.
    virtual std::vector<std::string> ppList() const = 0;
    // Own properties followed by those of each base class in turn.
    virtual std::vector<std::string> depPPList() const { return ppList(); }
    // The value of a property; none when missing.
    virtual std::optional<PropertyValue> valueForKey(const std::string& key) const = 0;
    // Sets a property from a value; classes that can be filled from dictionaries override it.
    virtual void setValueForKey(const std::string& /*key*/, const platform::Value& /*value*/) {}
};

// Serialisation and JSON texts of values and objects.
class KQObjectHelper {
public:
    // Strings, numbers, booleans, arrays, dictionaries and null are serialisation objects.
    static bool isSerializationObject(const platform::Value& value);
    // A dictionary of the object's properties (missing and null values left out), or the class
    // name as text when the object declares none.
    static platform::Value serialization(const Serializable& object);
    static std::string jsonString(const Serializable& object);
    // JSON text. A string answers itself unquoted and a number its decimal text; a dictionary or
    // array is the pretty-printed JSON text when all it holds are JSON types, else a compact text
    // built by hand (bytes left out, dates written as the quoted class name). Numbers are
    // written without loss; none when a pretty-printed text cannot be written.
    static std::optional<std::string> jsonString(const platform::Value& value);
    // Fills the object's own properties from the dictionary's entries (null included).
    static void initWithSerializedData(Serializable& object, const platform::Value& data);
    static bool isNull(const platform::Value& value) { return value.isNull(); }

    // A property-list dictionary from bytes, or none when the root is no dictionary.
    static std::optional<platform::Value> dictionaryWithContentsOfData(const std::string& data);
    static void setObjectIfNotNil(platform::Value::Dictionary& dictionary, const std::optional<platform::Value>& object,
                                  const std::string& key);
    // A readable name for a type-encoding text.
    static std::string decodeType(const std::string& encoding);

    // Shortcuts on the default notification centre. The owner's observations can be removed
    // together; the queue form delivers on the given queue and lasts for the whole process.
    static void observerNotificationName(const void* owner, const std::string& name, const void* object,
                                         std::function<void(const platform::Notification&)> callback);
    static void observerNotificationName(const std::string& name, const void* object,
                                         std::shared_ptr<platform::Queue> queue,
                                         std::function<void(const platform::Notification&)> block);
    static void removeNotifications(const void* owner);
    static void removeNotificationWithName(const void* owner, const std::string& name);
};
