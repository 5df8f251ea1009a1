#pragma once

#include <QRandomGenerator>

#include <vector>

struct CandidateRow;
struct Picture;

// Invented candidates for trying the system out: plausible names, identity numbers of the
// right form with a correct check character, subjects from the registration list, some
// verdicts "合格", ticket numbers, rooms and small drawn photos. The same count gives the
// same candidates every time.
class DemoCandidates
{
public:
    explicit DemoCandidates(int count);

    // Fills the next candidate; `photo` gets bytes the first time its key is used. False when done.
    bool next(CandidateRow& row, Picture& photo);

private:
    static QByteArray drawPhoto(int variant);

    int m_count;
    int m_index = 0;
    int m_photoVariants;
    std::vector<bool> m_drawn; // per variant: its picture has been handed out
    QRandomGenerator m_random;
};
