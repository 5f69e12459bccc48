#pragma once
// Folders held by descriptor, for the folders the application makes for
// itself (a mount point, a staging folder): once made, a folder is reached
// through its descriptor, never through its name again, so that whoever
// may rename things in the folder around it cannot put something else in
// its place.  A child shell reaches a held folder through
// /proc/<application pid>/fd/<n> (ProcPath), which nobody else can change.
#include <QString>

#include <sys/types.h>

namespace HeldDir {

// The path by which a child of this process reaches the file or folder open
// as descriptor fd: /proc/<pid>/fd/<fd>, the pid as /proc numbers this
// process.
QString ProcPath(int fd);

// A folder open by descriptor (O_PATH), closed with the object.
class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    bool IsHeld() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // The path it was opened or made by, as shown to a person.
    const QString &Path() const { return path_; }
    // Its name inside the folder it was opened or made in (OpenIn, MakeIn).
    const QString &Name() const { return name_; }
    dev_t Device() const { return dev_; }
    ino_t Inode() const { return ino_; }
    // Its owner as it was when it was opened or made.
    uid_t Owner() const { return owner_; }
    // ProcPath of the descriptor; empty when not held.
    QString ProcPath() const;
    // Hands the descriptor over to the caller, who closes it.
    int Release();
    void Close();

    // Opens the folder at path, links on the way followed: for a folder
    // whose path the application has decided on already.
    static Folder Open(const QString &path, QString *why = nullptr);
    // Opens the folder named `name` inside parent, a link there refused;
    // the path lookup crosses a mount on it.
    static Folder OpenIn(const Folder &parent, const QString &name, QString *why = nullptr);
    // Makes the folder `name` inside parent with mode 0700 and holds it.
    // Fails, with the reason, when anything stands at that name already
    // (*existed is then set): a folder made for this run is always new.
    static Folder MakeIn(const Folder &parent, const QString &name, QString *why = nullptr,
                         bool *existed = nullptr);
    // Makes a new folder named prefix followed by six random letters inside
    // parent (mode 0700), drawing names until one is free.
    static Folder MakeFreshIn(const Folder &parent, const QString &prefix, QString *why = nullptr);

    // Removes the folder `made` (empty) from parent when the name still
    // leads to it; true when it is gone.
    static bool RemoveIn(const Folder &parent, const Folder &made);

    // Takes over fd, a descriptor opened by other means, shown as path; not
    // held (fd closed, the reason in *why) when it is no folder.  A
    // negative fd gives a folder not held, and says nothing.
    static Folder Adopt(int fd, const QString &path, QString *why = nullptr);

private:
    int fd_ = -1;
    QString path_;
    QString name_;   // the name inside the parent it was made in
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    uid_t owner_ = 0;
};

}  // namespace HeldDir
