// The bytes of a small real JPEG picture, for cards whose files image readers and ExifTool must take as photos.
#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <string>

namespace quivane::app::test {

// An 8 x 8 picture of one colour; `shade` (0 to 255) makes pictures of different bytes.
inline std::string jpegBytes(int shade) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor(shade, 255 - shade, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPG"));
    return bytes.toStdString();
}

}  // namespace quivane::app::test
