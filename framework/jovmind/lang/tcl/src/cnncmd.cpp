/*
 * cnncmd.cpp -- the ::imvara::cnn command: networks as "cnn" handles,
 * loaded from a file, a channel or a byte string, their labels, input size,
 * nodes and node classes, and the catalog of layer classes.
 */
#include "vision_int.h"

#include <jovsal/assert.h>
#include <jovtcl/jovtcl.h>
#include <vornpkg/guard.h>

#include <string>

using namespace vision;

namespace {

/* The words of `load` and `loadlabels` after the handle. */
struct LoadRequest {
    // Null marks an option that was not given; several may be set at once, since parsing does not
    // make them exclude each other.
    Tcl_Obj *file = nullptr;
    Tcl_Obj *channel = nullptr;
    Tcl_Obj *data = nullptr;
    // Borrowed text of the argument word, valid while that word lives; only load reads it.
    const char *options = nullptr;
    // Lines to pass over before label 0; only loadlabels reads it, and 0 makes the first line
    // label 0.
    int skip = 0;
};

// Words 0 to 2 are the command, the subcommand and the handle, so the pairs start at 3. A repeated
// option overwrites the earlier value, so the last one wins.
int parseLoadOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], LoadRequest &r)
{
    static const char *const names[] = {"-file", "-channel", "-data", "-options", "-skip", nullptr};
    for (int i = 3; i < objc; i += 2) {
        int index = 0;
        // The table has to be static because Tcl caches a pointer to it in the word. Flags 0
        // accept unique prefixes, so "-f" means -file.
        if (Tcl_GetIndexFromObj(interp, objv[i], names, "load option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        // Tested after the name lookup, so an unknown last word is reported as a bad option and
        // not as a missing value. With objc 6 and -file as word 5, i + 1 is 6 and the value is
        // missing.
        if (i + 1 >= objc) {
            std::string message = std::string("missing value after ") + names[index] + " option";
            return fail(interp, message.c_str());
        }
        Tcl_Obj *value = objv[i + 1];
        switch (index) {
        case 0:
            r.file = value;
            break;
        case 1:
            r.channel = value;
            break;
        case 2:
            r.data = value;
            break;
        case 3:
            r.options = Tcl_GetString(value);
            break;
        // Index 4, -skip, is the only one left here; a new name in the table needs its own case
        // above.
        default:
            if (Tcl_GetIntFromObj(interp, value, &r.skip) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

/* The stream over the chosen source (-file before -channel before -data);
 * null with a message in the result. */
Jstream *openSource(Tcl_Interp *interp, const LoadRequest &r, vorn::FileChannel &file)
{
    Jstream *stream = nullptr;
    if (r.file != nullptr) {
        // The check comes before anything is opened. Because -file has precedence, a safe
        // interpreter that passes both -file and -channel gets this error and not the channel.
        if (Tcl_IsSafe(interp)) {
            fail(interp, "file I/O not permitted in safe mode");
            return nullptr;
        }
        if (!file.open(interp, r.file, "r")) {
            return nullptr;
        }
        stream = Jovtcl_createChannelStream(file.get(), 0);
    } else if (r.channel != nullptr) {
        int mode = 0;
        Tcl_Channel channel = Tcl_GetChannel(interp, Tcl_GetString(r.channel), &mode);
        // Tcl_GetChannel has already left its message in the result.
        if (channel == nullptr) {
            return nullptr;
        }
        if (!(mode & TCL_READABLE)) {
            fail(interp, "channel is not readable");
            return nullptr;
        }
        stream = Jovtcl_createChannelStream(channel, 0);
    } else if (r.data != nullptr) {
        Tcl_Size length = 0;
        /* Borrowed: the word outlives the command. Characters above U+00FF
         * give no bytes, which counts as no source. */
        const unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, r.data, &length);
        if (bytes != nullptr) {
            stream = Jstream_createMemory(bytes, size_t(length));
        }
    }
    // Reached with no source option at all, with -data that yields no bytes, and when making the
    // stream itself returned null; all three give the same message.
    if (stream == nullptr) {
        fail(interp, "no input specified");
    }
    return stream;
}

/* load / loadlabels cnn ?-file path? ?-channel chan? ?-data bytes? ... */
int loadCmd(Tcl_Interp *interp, JovCNN *network, bool labels, int objc, Tcl_Obj *const objv[])
{
    // At least one word must follow the handle; a lone option name passes this test and is then
    // refused by the parser for its missing value.
    if (objc < 4) {
        Tcl_WrongNumArgs(interp, 2, objv,
                         "classifier ?-channel channel | -file filename | -data blob? ?-options str?");
        return TCL_ERROR;
    }
    LoadRequest r;
    if (parseLoadOptions(interp, objc, objv, r) != TCL_OK) {
        return TCL_ERROR;
    }
    // Declared before the stream so that it is destroyed after it: the stream reads through this
    // object's channel, which must stay open until the stream is gone.
    vorn::FileChannel file;
    StreamRef stream(openSource(interp, r, file));
    if (stream.get() == nullptr) {
        return TCL_ERROR;
    }
    if (labels) {
        /* The first line's index; from a -skip of INT_MIN it is past the
         * int32 indices, so no label can be stored. */
        int64_t firstIndex = -(int64_t)r.skip;
        // With -skip 1 the first line has index -1 and the second becomes label 0. Negating
        // INT_MIN in 64 bits gives 2147483648, which the first test stops before the cast. A count
        // of 0 is a failure too, so a source that yields no label is an error.
        if (firstIndex > INT32_MAX || JovCNN_readLabels(network, stream.get(), (int32_t)firstIndex) <= 0) {
            return fail(interp, "loading of labels failed");
        }
        return TCL_OK;
    }
    // Stays null without -options, and the loaders then receive a null value instead of an empty
    // string.
    ValueRef options;
    if (r.options != nullptr) {
        options.reset(JovValue_create());
        if (options.get() == nullptr ||
            JovValue_setString(options.get(), r.options, -1, JOVVALUE_STRING) != 0) {
            return fail(interp, "out of memory");
        }
    }
    if (JovCNN_read(network, stream.get(), options.get()) != 0) {
        /* The loaders' reason, when they gave one, after the message. */
        const char *why = JovCNN_getReadError(network);
        std::string message = "loading of model failed";
        if (why != nullptr && why[0] != '\0') {
            message += std::string(": ") + why;
        }
        return fail(interp, message.c_str());
    }
    return TCL_OK;
}

int catalogCmd(Tcl_Interp *interp)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    JovCNNLayerClassDB *db = JovCNNLayerClassDB_getDefault();
    for (JovCNNLayerClass *c = JovCNNLayerClassDB_getFirst(db); c != nullptr;
         c = JovCNNLayerClassDB_getNext(db, c)) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(JovCNNLayerClass_name(c), -1));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int createCmd(VornUtilsHandleType *type, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, "");
        return TCL_ERROR;
    }
    // The reference is released on each early return below; it is given up only after the
    // registration succeeded, so the network has one owner at every point.
    NetworkRef network(JovCNN_create());
    if (network.get() == nullptr) {
        return fail(interp, "failed to create cnn");
    }
    const char *name = VornUtils_registerHandleIn(type, interp, nullptr, network.get());
    if (name == nullptr) {
        return fail(interp, "could not create a new entry for cnn");
    }
    network.take(); /* the handle owns it now */
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
}

int nodesCmd(Tcl_Interp *interp, JovCNN *network)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    JovCNNNode *root = JovCNN_getRoot(network);
    for (JovCNNNode *node = JovCNN_getFirst(network); node != nullptr; node = JovCNN_getNext(network, node)) {
        // The root is left out, so a network holding nothing else gives an empty list.
        if (node != root) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(JovCNN_getName(network, node), -1));
        }
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int nodeclassCmd(Tcl_Interp *interp, JovCNN *network, int objc, Tcl_Obj *const objv[])
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    // Held because the loop can fail midway: dropping this reference then frees the list with its
    // elements. On success the result takes its own reference before this one is dropped.
    Tcl_IncrRefCount(list);
    for (int i = 3; i < objc; i++) {
        const char *name = Tcl_GetString(objv[i]);
        JovCNNNode *node = JovCNN_getNode(network, name);
        // One unknown name discards the classes gathered so far, so the caller gets the full list
        // or an error.
        if (node == nullptr) {
            Tcl_DecrRefCount(list);
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "invalid node \"", name, "\"", nullptr);
            return TCL_ERROR;
        }
        const char *cls = JovCNNLayer_className(JovCNN_getLayer(network, node));
        // A missing class name becomes an empty element, which keeps the list in step with the
        // names given.
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(cls ? cls : "", -1));
    }
    Tcl_SetObjResult(interp, list);
    Tcl_DecrRefCount(list);
    return TCL_OK;
}

int labelCmd(Tcl_Interp *interp, JovCNN *network, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 3, objv, "index");
        return TCL_ERROR;
    }
    int index = 0;
    if (Tcl_GetIntFromObj(interp, objv[3], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *text = JovCNN_getCategory(network, index);
    // An index without a label is not an error: the command succeeds and its result stays empty.
    if (text != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
    }
    return TCL_OK;
}

int inputCmd(Tcl_Interp *interp, JovCNN *network)
{
    // The order is width, height, channels; the new list takes over the three fresh objects, so
    // none is released here.
    Tcl_Obj *size[3] = {Tcl_NewIntObj(JovCNN_getWidth(network)), Tcl_NewIntObj(JovCNN_getHeight(network)),
                        Tcl_NewIntObj(JovCNN_getChannels(network))};
    Tcl_SetObjResult(interp, Tcl_NewListObj(3, size));
    return TCL_OK;
}

// The values are positions in the options table of the command below, so both must keep the same
// order and change together.
enum CnnOption {
    C_CATALOG,
    C_CREATE,
    C_LOAD,
    C_LOADLABELS,
    C_DELETE,
    C_LABEL,
    C_INPUT,
    C_NODES,
    C_NODECLASS
};

} // namespace

extern "C" int VisionTcl_cnnObjCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"catalog", "create", "load",  "loadlabels", "delete",
                                          "label",   "input",  "nodes", "nodeclass",  nullptr};
    auto *type = static_cast<VornUtilsHandleType *>(clientData);
    JOV_ASSERT(type != nullptr);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int option = 0;
    // Unique prefixes are accepted and an exact word wins: "load" is found although "loadlabels"
    // begins with it, while "loa" is ambiguous and fails.
    if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &option) != TCL_OK) {
        return TCL_ERROR;
    }
    // These two take no handle, so they are served before the word count and the lookup that the
    // other options need.
    if (option == C_CATALOG) {
        return catalogCmd(interp);
    }
    if (option == C_CREATE) {
        return createCmd(type, interp, objc, objv);
    }
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "cnn");
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[2]);
    // Deletion works on the name alone and so comes before the lookup, which also gives it its own
    // error text.
    if (option == C_DELETE) {
        if (VornUtils_deleteHandle(type, name) != 0) {
            Tcl_AppendResult(interp, "can not find cnn \"", name, "\"", nullptr);
            return TCL_ERROR;
        }
        return TCL_OK;
    }
    // Borrowed from the handle, which stays the owner; the subcommands must not release it.
    auto *network = static_cast<JovCNN *>(VornUtils_getHandle(type, name));
    if (network == nullptr) {
        Tcl_AppendResult(interp, "can not find model \"", name, "\"", nullptr);
        return TCL_ERROR;
    }
    switch (option) {
    case C_LOAD:
        return loadCmd(interp, network, false, objc, objv);
    case C_LOADLABELS:
        return loadCmd(interp, network, true, objc, objv);
    case C_LABEL:
        return labelCmd(interp, network, objc, objv);
    case C_INPUT:
        return inputCmd(interp, network);
    case C_NODES:
        return nodesCmd(interp, network);
    // Only C_NODECLASS is left, as catalog, create and delete returned above; a new option without
    // a case would end up here.
    default:
        return nodeclassCmd(interp, network, objc, objv);
    }
}
