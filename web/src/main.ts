import "./style.css";
import { start } from "./shell";

start();
