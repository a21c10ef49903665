#include "platform/TForm.h"

TForm::TForm(QWidget* parent)
    : QWidget(parent)
{
}
